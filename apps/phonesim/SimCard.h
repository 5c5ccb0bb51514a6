#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace fonexor::phonesim {

// The SIM's secrets and their attempt counters. PIN2 guards the fixed-dialling phonebook: an
// operation on it without PIN2 makes the card wait for PIN2 (or PUK2 once PIN2 is blocked),
// which AT+CPIN? reports and the next AT+CPIN answers, as 27.007 describes.
// Results are +CME error numbers, 0 for success.
class SimCard {
  public:
    enum class Waiting { Nothing, Pin, Puk, Pin2, Puk2, Blocked };

    // "sim": {"pin": "1234", "puk": "12345678", "pin2": "5678", "puk2": "87654321",
    //         "pin_required": false, "pin_attempts": 3, "pin2_attempts": 3, "puk_attempts": 10,
    //         "puk2_attempts": 10, "imsi": "262011234567890", "pin_lock": true,
    //         "fixed_dialling": true}
    void load(const nlohmann::json& state);
    nlohmann::json dump() const;

    Waiting waiting() const;
    std::string cpinStatus() const;
    // Gate for commands that need an unlocked SIM: 0, or 11 / 12 / 13.
    int unlocked() const;
    // Gate for PIN2-protected operations: 0 once PIN2 was given, else 17 / 18 and the card
    // waits for that password.
    int requirePin2();
    // AT+CPIN="<pin>"[,"<new pin>"]: answers whatever the card waits for.
    int enter(const std::string& pin, const std::optional<std::string>& newPin);
    // AT+CPWD="SC"|"P2","<old>","<new>".
    int change(const std::string& facility, const std::string& oldPin, const std::string& newPin);
    // Attempts left of the password the card waits for; nullopt when it waits for none.
    std::optional<int> pendingCounter() const;
    std::optional<int> counter(const std::string& facility) const;
    const std::string& imsi() const { return imsi_; }
    // AT+CLCK="SC"|"FD",<mode>[,"<password>"]: mode 2 queries into `enabled`, 0 and 1 unlock
    // and lock with the facility's password (SIM PIN, PIN2).
    int facilityLock(const std::string& facility, int mode, const std::string& password,
                     bool& enabled);

  private:
    struct Secret {
        std::string value;
        int attempts = 3;
        int maxAttempts = 3;
    };
    static bool validPin(const std::string& pin, std::size_t min, std::size_t max);
    int check(Secret& secret, const std::string& given);

    Secret pin_{"1234", 3, 3};
    Secret puk_{"12345678", 10, 10};
    Secret pin2_{"5678", 3, 3};
    Secret puk2_{"87654321", 10, 10};
    std::string imsi_ = "262011234567890";
    bool pinLock_ = true;
    bool fixedDialling_ = true;
    bool pinVerified_ = true;
    bool pin2Verified_ = false;
    Waiting pending_ = Waiting::Nothing;
};

}  // namespace fonexor::phonesim
