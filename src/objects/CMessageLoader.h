#pragma once
// Reads texts from the compiled-in string tables for one language. A text exists only in the
// table of the loader's language: there is no fallback to another language, so a language
// without a table gives empty texts.

#include <atomic>
#include <cstdint>
#include <string>

namespace fonexor {

constexpr uint16_t kNeutralLanguage = 0;

class CMessageLoader {
  public:
    explicit CMessageLoader(uint16_t language = kNeutralLanguage) : language_(language) {}
    CMessageLoader(const CMessageLoader&) = delete;
    CMessageLoader& operator=(const CMessageLoader&) = delete;

    uint16_t Language() const { return language_.load(std::memory_order_relaxed); }
    void SetLanguage(uint16_t language) { language_.store(language, std::memory_order_relaxed); }

    // The text of string `id` in the loader's language (UTF-8); empty when there is none.
    std::string LoadString(uint32_t id) const;

    static bool HasTable(uint16_t language);
    static std::string LoadString(uint16_t language, uint32_t id);

  private:
    std::atomic<uint16_t> language_;
};

// The process-wide loader for server-wide codes. Its language is chosen at server start and
// changed by every ATCSetLanguage of any object.
CMessageLoader& GlobalMessageLoader();

}  // namespace fonexor
