// The hosts' output: one JSON object per line on standard output, each naming its benchmark
// and the architecture of the process, for bench/run_wine_bench.sh to gather. Everything else
// a host says goes to standard error.
#pragma once

#include <cstdio>
#include <string>

namespace tvbench {

inline const char* Architecture() { return sizeof(void*) == 8 ? "win64" : "win32"; }

class Record {
public:
    explicit Record(const char* bench)
    {
        Text("bench", bench);
        Text("arch", Architecture());
    }

    Record& Text(const char* key, const std::string& value)
    {
        Key(key);
        line_ += '"';
        for (const char c : value) {
            if (c == '"' || c == '\\')
                line_ += '\\';
            if (static_cast<unsigned char>(c) >= 0x20)
                line_ += c;
        }
        line_ += '"';
        return *this;
    }
    Record& Number(const char* key, double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", value);
        Key(key);
        line_ += text;
        return *this;
    }
    Record& Count(const char* key, long long value)
    {
        Key(key);
        line_ += std::to_string(value);
        return *this;
    }

    void Print() const
    {
        std::printf("%s}\n", line_.c_str());
        std::fflush(stdout);
    }

private:
    void Key(const char* key)
    {
        line_ += line_.empty() ? "{\"" : ",\"";
        line_ += key;
        line_ += "\":";
    }

    std::string line_;
};

}  // namespace tvbench
