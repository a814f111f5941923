// Taking over the one reference of a newly created object. mingw-w64's
// Microsoft::WRL::ComPtr::Attach adds a reference of its own (the SDK's does
// not), so `p.Attach(TestSource::Create(...))` leaves the object alive for
// ever there; Adopt holds the new reference without adding one, with either.
#pragma once

#include <wrl/client.h>

namespace tvtest {

template <class T>
Microsoft::WRL::ComPtr<T> Adopt(T* fresh)
{
    Microsoft::WRL::ComPtr<T> holder;
    *holder.GetAddressOf() = fresh;
    return holder;
}

}  // namespace tvtest
