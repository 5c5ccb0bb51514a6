#pragma once
// The speaker beep (frequency and duration). The process beeper is the console speaker where
// it can be reached and silent otherwise; tests install a RecordingBeeper.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace fonexor {

class Beeper {
  public:
    virtual ~Beeper() = default;
    // Returns whether a sound was made. Does not block for the duration.
    virtual bool Beep(uint32_t frequencyHz, uint32_t durationMs) = 0;
};

// The beeper the server uses; replaceable (pass null to restore the system one). Callers keep
// the returned pointer for the call only.
std::shared_ptr<Beeper> ProcessBeeper();
void SetProcessBeeper(std::shared_ptr<Beeper> beeper);

class RecordingBeeper : public Beeper {
  public:
    struct Tone {
        uint32_t frequencyHz;
        uint32_t durationMs;
        bool operator==(const Tone&) const = default;
    };
    bool Beep(uint32_t frequencyHz, uint32_t durationMs) override;
    std::vector<Tone> Tones() const;
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::vector<Tone> tones_;
};

}  // namespace fonexor
