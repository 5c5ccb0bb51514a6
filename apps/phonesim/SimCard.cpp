/*
 * Keeps the card's four passwords and works out which of them it is waiting for. waiting() derives
 * that from the attempt counters, pinVerified_ and pending_, and the status text, the gates and
 * password entry start from its answer. Passwords are compared in check(), which also moves the
 * counters, so a wrong SIM PIN can change what the next waiting() returns with no other
 * bookkeeping. The PIN2 side is different: its wait is stored in pending_, which requirePin2()
 * sets and enter() clears.
 */
#include "SimCard.h"

#include <stdexcept>

namespace fonexor::phonesim {

namespace {
// Success must stay zero: callers test results with "if (int r = ...) return r" and pass on
// anything else.
constexpr int kOk = 0;
constexpr int kNotAllowed = 3;
constexpr int kPinRequired = 11;
constexpr int kPukRequired = 12;
constexpr int kSimFailure = 13;
constexpr int kIncorrectPassword = 16;
constexpr int kPin2Required = 17;
constexpr int kPuk2Required = 18;
constexpr int kBadParameters = 50;
}  // namespace

bool SimCard::validPin(const std::string& pin, std::size_t min, std::size_t max) {
    if (pin.size() < min || pin.size() > max) return false;
    for (char c : pin)
        if (c < '0' || c > '9') return false;
    return true;
}

// Without a "sim" section the defaults stand, and a missing key keeps its current value. Bad
// values throw, which Simulator::setUp turns into a start-up error.
void SimCard::load(const nlohmann::json& state) {
    auto it = state.find("sim");
    if (it == state.end()) return;
    const auto& sim = *it;
    auto secret = [&](const char* key, const char* attemptsKey, Secret& s, std::size_t min,
                      std::size_t max) {
        if (sim.contains(key)) {
            s.value = sim[key].get<std::string>();
            if (!validPin(s.value, min, max))
                throw std::runtime_error(std::string("sim.") + key + " must be " +
                                         std::to_string(min) + " to " + std::to_string(max) +
                                         " digits");
        }
        // Zero is allowed and starts the card with that password used up: "pin_attempts": 0 makes
        // waiting() return Puk.
        if (sim.contains(attemptsKey)) {
            s.attempts = sim[attemptsKey].get<int>();
            if (s.attempts < 0 || s.attempts > s.maxAttempts)
                throw std::runtime_error(std::string("sim.") + attemptsKey + " out of range");
        }
    };
    secret("pin", "pin_attempts", pin_, 4, 8);
    secret("puk", "puk_attempts", puk_, 8, 8);
    secret("pin2", "pin2_attempts", pin2_, 4, 8);
    secret("puk2", "puk2_attempts", puk2_, 8, 8);
    pinVerified_ = !sim.value("pin_required", false);
    imsi_ = sim.value("imsi", imsi_);
    // A card that asks for its PIN must have the lock on, so "pin_required": true overrides
    // "pin_lock": false.
    pinLock_ = sim.value("pin_lock", pinLock_) || !pinVerified_;
    fixedDialling_ = sim.value("fixed_dialling", fixedDialling_);
    pin2Verified_ = sim.value("pin2_given", false);
}

// Passwords and the IMSI are left out, and load() does not read "status", so this is a report and
// not a complete seed.
nlohmann::json SimCard::dump() const {
    return nlohmann::json{{"status", cpinStatus()},           {"pin_lock", pinLock_},
                          {"fixed_dialling", fixedDialling_}, {"pin_attempts", pin_.attempts},
                          {"puk_attempts", puk_.attempts},    {"pin2_attempts", pin2_.attempts},
                          {"puk2_attempts", puk2_.attempts},  {"pin2_given", pin2Verified_}};
}

// The order matters: with both the PUK and PIN counters at 0 the card is Blocked, not waiting for
// the PUK. pending_ comes last, so a PIN2 wait shows only once the SIM itself is open.
SimCard::Waiting SimCard::waiting() const {
    if (puk_.attempts == 0) return Waiting::Blocked;
    if (pin_.attempts == 0) return Waiting::Puk;
    if (!pinVerified_) return Waiting::Pin;
    return pending_;
}

std::string SimCard::cpinStatus() const {
    switch (waiting()) {
        case Waiting::Nothing:
            return "READY";
        case Waiting::Pin:
            return "SIM PIN";
        case Waiting::Puk:
            return "SIM PUK";
        case Waiting::Pin2:
            return "SIM PIN2";
        case Waiting::Puk2:
            return "SIM PUK2";
        case Waiting::Blocked:
            return "SIM FAILURE";
    }
    return "READY";
}

// Waiting for PIN2 or PUK2 falls to the default and counts as unlocked, since only the SIM PIN
// side closes the whole card.
int SimCard::unlocked() const {
    switch (waiting()) {
        case Waiting::Pin:
            return kPinRequired;
        case Waiting::Puk:
            return kPukRequired;
        case Waiting::Blocked:
            return kSimFailure;
        default:
            return kOk;
    }
}

int SimCard::requirePin2() {
    if (int gate = unlocked()) return gate;
    if (pin2Verified_) return kOk;
    if (puk2_.attempts == 0) return kSimFailure;
    // The refusal also records the wait, so the next enter() is taken as the answer. With 0 PIN2
    // attempts left that is PUK2 and the result is 18, otherwise PIN2 and 17.
    pending_ = pin2_.attempts == 0 ? Waiting::Puk2 : Waiting::Pin2;
    return pending_ == Waiting::Puk2 ? kPuk2Required : kPin2Required;
}

// A match refills the counter and a miss takes one off, stopping at zero: from 3, a miss gives 2
// and a match then gives 3 again. It does not refuse at zero itself; change() and facilityLock()
// test for that before calling.
int SimCard::check(Secret& secret, const std::string& given) {
    if (given == secret.value) {
        secret.attempts = secret.maxAttempts;
        return kOk;
    }
    if (secret.attempts > 0) --secret.attempts;
    return kIncorrectPassword;
}

int SimCard::enter(const std::string& pin, const std::optional<std::string>& newPin) {
    switch (waiting()) {
        case Waiting::Nothing:
            return kNotAllowed;
        case Waiting::Blocked:
            return kSimFailure;
        case Waiting::Pin:
            // Refused before check(), so a stray second argument costs no attempt.
            if (newPin) return kBadParameters;
            if (int r = check(pin_, pin)) return r;
            pinVerified_ = true;
            return kOk;
        case Waiting::Pin2:
            if (newPin) return kBadParameters;
            if (int r = check(pin2_, pin)) {
                // pending_ is stored, not derived from the counter, so the move from PIN2 to PUK2
                // has to be made here.
                if (pin2_.attempts == 0) pending_ = Waiting::Puk2;
                return r;
            }
            pin2Verified_ = true;
            pending_ = Waiting::Nothing;
            return kOk;
        case Waiting::Puk:
        case Waiting::Puk2: {
            // Read once up front, because refilling the PIN counter below changes what waiting()
            // returns.
            bool sim = waiting() == Waiting::Puk;
            // The new PIN is tested before the PUK, so a malformed one uses up no PUK attempt.
            if (!newPin || !validPin(*newPin, 4, 8)) return kBadParameters;
            Secret& puk = sim ? puk_ : puk2_;
            if (int r = check(puk, pin)) return r;
            Secret& target = sim ? pin_ : pin2_;
            target.value = *newPin;
            target.attempts = target.maxAttempts;
            if (sim) {
                pinVerified_ = true;
            } else {
                pin2Verified_ = true;
                pending_ = Waiting::Nothing;
            }
            return kOk;
        }
    }
    return kNotAllowed;
}

int SimCard::change(const std::string& facility, const std::string& oldPin,
                    const std::string& newPin) {
    if (int gate = unlocked()) return gate;
    bool sim = facility == "SC";
    if (!sim && facility != "P2") return kNotAllowed;
    Secret& secret = sim ? pin_ : pin2_;
    if (secret.attempts == 0) return sim ? kPukRequired : kPuk2Required;
    if (!validPin(newPin, 4, 8)) return kBadParameters;
    // This comes after the other tests, so only a wrong old password costs an attempt.
    if (int r = check(secret, oldPin)) return r;
    secret.value = newPin;
    if (!sim) pin2Verified_ = true;
    return kOk;
}

std::optional<int> SimCard::pendingCounter() const {
    switch (waiting()) {
        case Waiting::Pin:
            return pin_.attempts;
        case Waiting::Puk:
            return puk_.attempts;
        case Waiting::Pin2:
            return pin2_.attempts;
        case Waiting::Puk2:
            return puk2_.attempts;
        default:
            return std::nullopt;
    }
}

// A query (mode 2) needs no password. `enabled` is written only when the result is 0.
int SimCard::facilityLock(const std::string& facility, int mode, const std::string& password,
                          bool& enabled) {
    if (int gate = unlocked()) return gate;
    bool sim = facility == "SC";
    if (!sim && facility != "FD") return kNotAllowed;
    bool& lock = sim ? pinLock_ : fixedDialling_;
    if (mode == 2) {
        enabled = lock;
        return kOk;
    }
    if (mode != 0 && mode != 1) return kBadParameters;
    Secret& secret = sim ? pin_ : pin2_;
    if (secret.attempts == 0) return sim ? kPukRequired : kPuk2Required;
    if (int r = check(secret, password)) return r;
    // pinVerified_ is left alone, so turning the SIM lock on does not make the running card ask
    // for its PIN.
    lock = mode == 1;
    enabled = lock;
    return kOk;
}

std::optional<int> SimCard::counter(const std::string& facility) const {
    if (facility == "SC") return pin_.attempts;
    if (facility == "P2") return pin2_.attempts;
    if (facility == "PUK") return puk_.attempts;
    if (facility == "PUK2") return puk2_.attempts;
    return std::nullopt;
}

}  // namespace fonexor::phonesim
