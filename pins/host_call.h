// A host callback and its context, replaced as one pair: a call never mixes
// two registrations, and Set returns only once no call on another thread
// still runs with the old pair, by the delivery gate's cycle rule. Nothing a
// callback throws leaves the call.
#pragma once

#include "platform/runtime.h"
#include "renderer/delivery_gate.h"

#include <tuple>
#include <utility>

template <class Callback>
class CHostRegistration {
public:
    // lane: the gate's lane of the pin that makes the calls.
    CHostRegistration(CDeliveryGate* pGate, int lane) : m_pGate(pGate), m_Registration(lane) {}

    void Set(Callback pfn, void* pContext)
    {
        m_pGate->Replace(&m_Registration, reinterpret_cast<void (*)()>(pfn), pContext);
    }

    // Calls the registered function with the context and the arguments, if
    // a function is registered and, when bNeedContext, a context too.
    // Answers false when the callback threw.
    template <class... Args>
    bool Call(bool bNeedContext, Args... args)
    {
        void (*pfn)() = nullptr;
        void* pContext = nullptr;
        CDeliveryGate::CCallScope call(m_pGate, m_Registration, &pfn, &pContext);
        return CallRead(pfn, pContext, bNeedContext, args...);
    }

    // The same with the pair as a streaming call read it at its admission
    // (CDeliveryGate::CStreamScope), which keeps it marked as in use.
    template <class... Args>
    static bool CallRead(void (*pfnRead)(), void* pContext, bool bNeedContext, Args... args)
    {
        const Callback pfn = reinterpret_cast<Callback>(pfnRead);
        if (!pfn || (!pContext && bNeedContext)) {
            return true;
        }
        Invocation<Args...> invocation{pfn, pContext, std::tuple<Args...>(args...), false};
        const bool bReturned = rt::CallContained(&Invoke<Args...>, &invocation);
        return bReturned && !invocation.bThrew;
    }

    const CDeliveryGate::Registration* Registration() const { return &m_Registration; }

private:
    template <class... Args>
    struct Invocation {
        Callback pfn;
        void* pContext;
        std::tuple<Args...> args;
        bool bThrew;
    };

    // Whatever the host throws ends here, not in the upstream filter.
    template <class... Args>
    static void Invoke(void* pInvocation)
    {
        auto* p = static_cast<Invocation<Args...>*>(pInvocation);
        try {
            std::apply([p](Args... args) { p->pfn(p->pContext, args...); }, p->args);
        } catch (...) {
            p->bThrew = true;
        }
    }

    CDeliveryGate* const m_pGate;
    CDeliveryGate::Registration m_Registration;
};
