#pragma once
// Reference-counted objects with interfaces found by id. An object starts with one reference,
// owned by whoever created it; QueryInterface hands out another reference on success.

#include <atomic>
#include <cstdint>
#include <utility>

#include "automation/Guid.h"
#include "automation/HResult.h"

namespace fonexor {

class IUnknown {
  public:
    virtual HRESULT QueryInterface(const Guid& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    static const Guid& IID();

  protected:
    virtual ~IUnknown() = default;
};

inline const Guid& IID_IUnknown() {
    return IUnknown::IID();
}

// An owning pointer that adds and releases references.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference.
    explicit ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    // Takes over a reference the caller owns (a fresh object, an out-parameter).
    static ComPtr Attach(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    // Gives up the reference to the caller.
    T* Detach() { return std::exchange(p_, nullptr); }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // For out-parameters: releases the current object first.
    T** put() {
        reset();
        return &p_;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // QueryInterface into another pointer type that has a static IID().
    template <class U>
    HRESULT As(ComPtr<U>& out) const {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(U::IID(), reinterpret_cast<void**>(out.put()));
    }

  private:
    T* p_ = nullptr;
};

// Implements IUnknown for a class over its interfaces:
//   class CThing : public ComObject<IKLVGeneral, IATC> { ... };
//   ComPtr<CThing> thing = MakeObject<CThing>(args...);
// QueryInterface answers IUnknown and each listed interface (matched by its static IID()).
// OnFinalRelease runs before deletion, for a module lock or similar.
template <class... Ifaces>
class ComObject : public Ifaces... {
  public:
    HRESULT QueryInterface(const Guid& iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IUnknown::IID()) {
            *object = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            ((*object == nullptr && iid == Ifaces::IID()
                  ? (void)(*object = static_cast<Ifaces*>(this))
                  : (void)0),
             ...);
        }
        if (!*object) return QueryOtherInterface(iid, object);
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override {
        uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            OnFinalRelease();
            delete this;
        }
        return left;
    }

    IUnknown* AsUnknown() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

  protected:
    ComObject() = default;
    ~ComObject() override = default;
    // Interfaces beyond the listed ones (aggregation, tear-offs); on S_OK it has added the
    // reference for *object itself.
    virtual HRESULT QueryOtherInterface(const Guid&, void**) { return E_NOINTERFACE; }
    virtual void OnFinalRelease() {}

  private:
    template <class F, class...>
    struct FirstOf {
        using type = F;
    };
    using First = typename FirstOf<Ifaces...>::type;
    std::atomic<uint32_t> refs_{1};
};

// A new object with its one reference owned by the returned pointer.
template <class T, class... Args>
ComPtr<T> MakeObject(Args&&... args) {
    return ComPtr<T>::Attach(new T(std::forward<Args>(args)...));
}

}  // namespace fonexor
