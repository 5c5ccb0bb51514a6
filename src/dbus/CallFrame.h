#pragma once
// One method call in flight: the arguments decoded from the request message (on the bus
// thread), the call itself (on a pool thread) and the reply's values (on the bus thread again).
// A frame is made for every method of the type library by template from the C++ member
// function, so the arguments' C++ types drive the marshalling and the table's directions say
// which of them travel in and which travel back.

#include <systemd/sd-bus.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "automation/ErrorInfo.h"
#include "automation/Interfaces.h"
#include "automation/SafeArray.h"
#include "automation/TypeLibrary.h"
#include "automation/Variant.h"
#include "dbus/VariantWire.h"

namespace fonexor::dbus {

// Turns interface pointers that arrive on the bus (sink paths, streams) into objects and back;
// supplied by the bridge, which knows the caller and the connection.
class ObjectMarshaller {
  public:
    virtual ~ObjectMarshaller() = default;
    // A sink object path of the calling client; null for "/".
    virtual ComPtr<IUnknown> SinkFromPath(const std::string& path) = 0;
    // Content sent by the client ((ha{sv}) read from the message); null when refused.
    virtual ComPtr<IUnknown> ReadStreamIn(sd_bus_message* m, int* r) = 0;
    // The path under which an object handed to the client is exported ("/" for none).
    virtual std::string ExportObject(ArgKind kind, IUnknown* object) = 0;
};

class CallFrame {
  public:
    virtual ~CallFrame() = default;
    // Bus thread: reads the in and in-out arguments; a negative errno for a malformed message.
    virtual int Decode(sd_bus_message* m, ObjectMarshaller& objects) = 0;
    // Pool thread: calls the method on `target`, which implements the frame's interface.
    void Run(IUnknown* target) {
        ClearErrorInfo();
        try {
            hr_ = Invoke(target);
        } catch (...) {
            hr_ = E_UNEXPECTED;
        }
        if (FAILED(hr_)) errorInfo_ = GetErrorInfo();
    }
    // Bus thread: appends the out, in-out and retval values after the HRESULT.
    virtual int Encode(sd_bus_message* reply, ObjectMarshaller& objects) = 0;

    HRESULT Result() const { return hr_; }
    const std::optional<ErrorInfo>& ErrorRecord() const { return errorInfo_; }
    const MethodInfo& Method() const { return *method_; }
    // The value of an integer argument after the call (tokens, for the leases).
    virtual std::optional<int32_t> IntArg(size_t index) const = 0;

  protected:
    explicit CallFrame(const MethodInfo& method) : method_(&method) {}
    virtual HRESULT Invoke(IUnknown* target) = 0;

  private:
    const MethodInfo* method_;
    HRESULT hr_ = E_UNEXPECTED;
    std::optional<ErrorInfo> errorInfo_;
};

namespace frame_detail {

// The value an argument's C++ parameter type is kept in.
template <class P>
struct Storage {
    using type = std::remove_cvref_t<P>;
};
template <class T>
struct Storage<T*> {
    using type = T;
};
template <>
struct Storage<IUnknown*> {
    using type = ComPtr<IUnknown>;
};
template <>
struct Storage<IUnknown**> {
    using type = ComPtr<IUnknown>;
};

template <class P, class S>
decltype(auto) Pass(S& s) {
    if constexpr (std::is_same_v<P, IUnknown*>) {
        return s.get();
    } else if constexpr (std::is_same_v<P, IUnknown**>) {
        return s.put();
    } else if constexpr (std::is_pointer_v<P>) {
        return &s;
    } else {
        return static_cast<P>(s);
    }
}

template <class T>
constexpr char BasicType() {
    if constexpr (std::is_same_v<T, int32_t>)
        return 'i';
    else if constexpr (std::is_same_v<T, int16_t>)
        return 'n';
    else if constexpr (std::is_same_v<T, uint16_t>)
        return 'q';
    else if constexpr (std::is_same_v<T, uint32_t>)
        return 'u';
    else if constexpr (std::is_same_v<T, double>)
        return 'd';
    else
        return 0;
}

template <class S>
int ReadValue(sd_bus_message* m, const ArgInfo& arg, S& value, ObjectMarshaller& objects) {
    if constexpr (BasicType<S>() != 0) {
        return sd_bus_message_read_basic(m, BasicType<S>(), &value);
    } else if constexpr (std::is_same_v<S, Bstr>) {
        return ReadBstr(m, value);
    } else if constexpr (std::is_same_v<S, Variant>) {
        return ReadVariant(m, value);
    } else {
        static_assert(std::is_same_v<S, ComPtr<IUnknown>>);
        if (arg.kind == ArgKind::StreamIn) {
            int r = 0;
            value = objects.ReadStreamIn(m, &r);
            return r;
        }
        const char* path = nullptr;
        int r = sd_bus_message_read_basic(m, 'o', &path);
        if (r > 0) value = objects.SinkFromPath(path);
        return r;
    }
}

template <class S>
int WriteValue(sd_bus_message* m, const ArgInfo& arg, const S& value, ObjectMarshaller& objects) {
    if constexpr (BasicType<S>() != 0) {
        return sd_bus_message_append_basic(m, BasicType<S>(), &value);
    } else if constexpr (std::is_same_v<S, Bstr>) {
        return AppendBstr(m, value);
    } else if constexpr (std::is_same_v<S, Variant>) {
        return AppendVariant(m, value);
    } else {
        std::string path = objects.ExportObject(arg.kind, value.get());
        return sd_bus_message_append_basic(m, 'o', path.c_str());
    }
}

template <auto Fn>
class Frame;

template <class I, class... P, HRESULT (I::*Fn)(P...)>
class Frame<Fn> final : public CallFrame {
  public:
    explicit Frame(const MethodInfo& method) : CallFrame(method) {}

    int Decode(sd_bus_message* m, ObjectMarshaller& objects) override {
        return DecodeAll(m, objects, std::index_sequence_for<P...>{});
    }
    int Encode(sd_bus_message* reply, ObjectMarshaller& objects) override {
        return EncodeAll(reply, objects, std::index_sequence_for<P...>{});
    }
    std::optional<int32_t> IntArg(size_t index) const override {
        return IntArgAt(index, std::index_sequence_for<P...>{});
    }

  protected:
    HRESULT Invoke(IUnknown* target) override {
        I* object = static_cast<I*>(target);
        return std::apply([&](auto&... v) { return (object->*Fn)(Pass<P>(v)...); }, values_);
    }

  private:
    template <size_t... K>
    int DecodeAll([[maybe_unused]] sd_bus_message* m, [[maybe_unused]] ObjectMarshaller& objects,
                  std::index_sequence<K...>) {
        int r = 1;
        ((r = r < 0 || !Method().args[K].isInput()
                  ? r
                  : Checked(ReadValue(m, Method().args[K], std::get<K>(values_), objects))),
         ...);
        return r;
    }
    template <size_t... K>
    int EncodeAll([[maybe_unused]] sd_bus_message* m, [[maybe_unused]] ObjectMarshaller& objects,
                  std::index_sequence<K...>) {
        int r = 0;
        ((r = r < 0 || !Method().args[K].isOutput()
                  ? r
                  : WriteValue(m, Method().args[K], std::get<K>(values_), objects)),
         ...);
        return r;
    }
    template <size_t... K>
    std::optional<int32_t> IntArgAt([[maybe_unused]] size_t index,
                                    std::index_sequence<K...>) const {
        std::optional<int32_t> out;
        ((K == index ? (void)(out = AsInt(std::get<K>(values_))) : (void)0), ...);
        return out;
    }
    template <class S>
    static std::optional<int32_t> AsInt(const S& v) {
        if constexpr (std::is_same_v<S, int32_t>)
            return v;
        else
            return std::nullopt;
    }
    // A message that ends early reads 0 values: that is a malformed call too.
    static int Checked(int r) { return r == 0 ? -ENXIO : r; }

    std::tuple<typename Storage<P>::type...> values_{};
};

}  // namespace frame_detail

// Makes the frame of one method.
using FrameFactory = std::unique_ptr<CallFrame> (*)(const MethodInfo& method);

template <auto Fn>
std::unique_ptr<CallFrame> MakeFrame(const MethodInfo& method) {
    return std::make_unique<frame_detail::Frame<Fn>>(method);
}

// The frame factory of Interface.Method, null when the type library has no such method.
FrameFactory FindFrameFactory(std::string_view interfaceName, std::string_view method);

}  // namespace fonexor::dbus
