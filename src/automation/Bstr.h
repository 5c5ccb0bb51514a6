#pragma once
// The automation string: owned UTF-16 text that may be null (a missing string is not the same
// as an empty one). Conversions to UTF-8 for this system and to the PC code page
// (Windows-1252) that the AT layer keeps its narrow strings in.

#include <optional>
#include <string>
#include <string_view>

namespace fonexor {

// UTF-8 <-> UTF-16. Malformed input (bad bytes, lone surrogates) becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

class Bstr {
  public:
    Bstr() = default;  // null
    Bstr(std::u16string text) : text_(std::move(text)) {}
    Bstr(std::u16string_view text) : text_(std::u16string(text)) {}
    Bstr(const char16_t* text) {
        if (text) text_ = std::u16string(text);
    }
    Bstr(std::nullptr_t) {}

    static Bstr FromUtf8(std::string_view text) { return Bstr(Utf8ToUtf16(text)); }
    // Windows-1252: its five unassigned bytes (0x81 0x8D 0x8F 0x90 0x9D) map to the C1 controls
    // of the same value and back; characters outside the page become '?'.
    static Bstr From1252(std::string_view text);

    bool IsNull() const { return !text_.has_value(); }
    // Null or "" (the usual test for "no text given").
    bool IsEmpty() const { return !text_ || text_->empty(); }
    size_t Length() const { return text_ ? text_->size() : 0; }
    // The text; empty for a null string.
    std::u16string_view View() const { return text_ ? std::u16string_view(*text_) : u""; }
    // Null pointer for a null string.
    const char16_t* c_str() const { return text_ ? text_->c_str() : nullptr; }

    std::string ToUtf8() const { return Utf16ToUtf8(View()); }
    std::string To1252() const;

    bool operator==(const Bstr&) const = default;

  private:
    std::optional<std::u16string> text_;
};

}  // namespace fonexor
