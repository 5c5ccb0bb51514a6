// CATC: phone-change sink registration.

#include "automation/Bstr.h"
#include "connection/CPhysicalConnection.h"
#include "connection/PhoneChangeRegistry.h"
#include "core/Trace.h"
#include "objects/CATC.h"
#include "objects/CATCCommon.h"

namespace fonexor {

HRESULT CATC::DropRegistration(uint32_t token, Registration& registration) {
    PhoneChangeRegistry::Instance().RemovePhoneSink(token);
    // A sink registered while there was no connection is counted by the connection made later,
    // and one whose watched connection has gone by its successor: both stop on the current one.
    std::shared_ptr<CPhysicalConnection> watched = registration.watched.lock();
    if (!watched && source_.current) watched = source_.current();
    if (!watched) return S_OK;  // no connection: no watch to stop
    return watched->StopPhoneWatch(true) ? S_OK : E_UNEXPECTED;
}

HRESULT CATC::AddPhoneChangeNotification(IUnknown* sink, int32_t* token) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::AddPhoneChangeNotification");
    if (!token) return ATC_EXIT("AddPhoneChangeNotification", E_POINTER);
    if (!sink) return ATC_EXIT("AddPhoneChangeNotification", E_NOINTERFACE);

    // A sink without the notification interface is still registered; it just hears nothing.
    ComPtr<IKLVPhoneNotifySink> notify;
    sink->QueryInterface(IKLVPhoneNotifySink::IID(), reinterpret_cast<void**>(notify.put()));
    PhoneChangeRegistry::Sink callback = [notify](const std::u16string& mobileInfo) {
        if (notify) notify->OnMobileChange(Bstr(mobileInfo));
    };
    uint32_t newToken = PhoneChangeRegistry::Instance().AddPhoneSink(std::move(callback));

    auto registration = std::make_unique<Registration>();
    HRESULT hr = S_OK;
    if (newToken > 0) {
        if (std::shared_ptr<CPhysicalConnection> connection = Bind()) {
            hr = connection->StartPhoneWatch(true);
            if (SUCCEEDED(hr)) registration->watched = connection;
        }
    }
    if (FAILED(hr)) {
        // The client never learns the token, so the entry (and the server lifetime it holds)
        // must not stay behind.
        PhoneChangeRegistry::Instance().RemovePhoneSink(newToken);
        return ATC_EXIT("AddPhoneChangeNotification", hr);
    }
    {
        std::lock_guard guard(lock_);
        registrations_[newToken] = std::move(registration);
    }
    *token = static_cast<int32_t>(newToken);
    FX_TRACE(InterfaceTrace(), "TOKEN:%u", newToken);
    return ATC_EXIT("AddPhoneChangeNotification", S_OK);
}

HRESULT CATC::RemovePhoneChangeNotification(int32_t token) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::RemovePhoneChangeNotification(Token:%d)",
              token);
    std::unique_ptr<Registration> registration;
    {
        // Only this object's own registrations: another client's token is "not registered".
        std::lock_guard guard(lock_);
        auto it = registrations_.find(static_cast<uint32_t>(token));
        if (token <= 0 || it == registrations_.end()) {
            return ATC_EXIT("RemovePhoneChangeNotification", E_INVALIDARG);
        }
        registration = std::move(it->second);
        registrations_.erase(it);
    }
    HRESULT hr = DropRegistration(static_cast<uint32_t>(token), *registration);
    return ATC_EXIT("RemovePhoneChangeNotification", hr);
}

}  // namespace fonexor
