// Stand-in for the Windows declarations that the module uses, for the native
// development build. Only the names the module and its tests need are here;
// layouts follow the published Win32 and COM definitions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>

// The widths are fixed rather than taken from long, because long is 64 bits on many 64-bit Unix
// targets while these Win32 types stay at 32. Record layouts and the sign test on HRESULT depend
// on that.
typedef int32_t HRESULT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int32_t BOOL;
typedef unsigned int UINT;
typedef BOOL WINBOOL;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
// wchar_t has 4 bytes on common Unix toolchains and 2 on Windows, so byte lengths must be computed
// with sizeof(WCHAR).
typedef wchar_t WCHAR;
typedef WCHAR OLECHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef char CHAR;
typedef void* LPVOID;
typedef void* HANDLE;
typedef void* HMODULE;
typedef HMODULE HINSTANCE;
typedef ULONG_PTR HEVENT;
typedef ULONG_PTR HSEMAPHORE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define STDMETHODCALLTYPE
#ifndef __cdecl
#define __cdecl
#endif
#define STDAPICALLTYPE
#define WINAPI
#define EXTERN_C extern "C"
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDAPI EXTERN_C HRESULT STDAPICALLTYPE
#define PURE = 0
#define THIS_
#define THIS void
#define interface struct
#define DECLARE_INTERFACE_(iface, base) struct iface : public base

// The sign bit decides: S_FALSE (1) counts as success, so code that must tell it from S_OK has to
// compare the value itself.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define MAKE_HRESULT_FROM_CODE(v) ((HRESULT)(uint32_t)(v))
// Zero and negative values pass through unchanged, so a value that is already a failing HRESULT
// survives. A positive code keeps its low 16 bits under 0x8007: 2 becomes 0x80070002 and 122
// (0x7A) becomes 0x8007007A. The argument is evaluated more than once, so it must have no side
// effects.
#define HRESULT_FROM_WIN32(e) \
    ((HRESULT)(e) <= 0 ? (HRESULT)(e) : (HRESULT)(((uint32_t)(e) & 0x0000FFFFu) | 0x80070000u))

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL MAKE_HRESULT_FROM_CODE(0x80004001u)
#define E_NOINTERFACE MAKE_HRESULT_FROM_CODE(0x80004002u)
#define E_POINTER MAKE_HRESULT_FROM_CODE(0x80004003u)
#define E_FAIL MAKE_HRESULT_FROM_CODE(0x80004005u)
#define E_UNEXPECTED MAKE_HRESULT_FROM_CODE(0x8000FFFFu)
#define E_OUTOFMEMORY MAKE_HRESULT_FROM_CODE(0x8007000Eu)
#define E_INVALIDARG MAKE_HRESULT_FROM_CODE(0x80070057u)
#define CLASS_E_CLASSNOTAVAILABLE MAKE_HRESULT_FROM_CODE(0x80040111u)
#define CLASS_E_NOAGGREGATION MAKE_HRESULT_FROM_CODE(0x80040110u)
#define REGDB_E_CLASSNOTREG MAKE_HRESULT_FROM_CODE(0x80040154u)
#define CO_E_NOTINITIALIZED MAKE_HRESULT_FROM_CODE(0x800401F0u)

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_BAD_PATHNAME 161L
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#define MAX_PATH 260

// The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding between them; IsEqualGUID compares raw
// bytes and relies on this.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

// inline gives a constant one definition across the translation units that include this header, so
// it can be defined here without link errors.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

DEFINE_GUID(GUID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// The order of the virtual methods is part of the COM binary contract; derived interfaces append
// theirs after these three.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, so an
    // object's lifetime has to end through Release.
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
protected:
    ~IClassFactory() = default;
};

struct IPersist : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;
protected:
    ~IPersist() = default;
};

// Interfaces that are passed through but never called by the module.
struct IMoniker : public IUnknown {};
struct IEnumMoniker : public IUnknown {};

// Case-insensitive comparison of wide strings, as the C run time offers it on Windows.
inline int _wcsicmp(const WCHAR* a, const WCHAR* b)
{
    // The loop stops at the first difference or at a shared terminator. For "ab" and "abc" the
    // third step compares 0 with 'c' (99) and returns -99; callers should use the sign alone.
    // Folding follows the current C locale, and both pointers must be non-null.
    for (;; ++a, ++b) {
        const wint_t ca = std::towlower(static_cast<wint_t>(*a));
        const wint_t cb = std::towlower(static_cast<wint_t>(*b));
        if (ca != cb || ca == 0) {
            return static_cast<int>(ca) - static_cast<int>(cb);
        }
    }
}
