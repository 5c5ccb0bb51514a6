// fonexorctl error: the symbolic name and message text of a result code, in a chosen language,
// from the message tables compiled into this program (no server needed).

#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "CommandRegistry.h"
#include "dbus/DBusNames.h"
#include "objects/CMessageLoader.h"
#include "objects/ErrorMessages.h"
#include "objects/MessageLanguage.h"
#include "platform/SettingsStore.h"

namespace fonexor::ctl {
namespace {

HRESULT ParseCode(const std::string& text) {
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || !end || *end != 0 || v < INT32_MIN || v > UINT32_MAX)
        throw UsageError("'" + text + "' is not a result code (e.g. 0x80042016)");
    return static_cast<HRESULT>(static_cast<uint32_t>(v));
}

int Run(CommandContext& ctx) {
    std::optional<std::string> lang = ctx.args.Option("--lang");
    std::vector<std::string> pos = ctx.args.Positionals(1, 1);
    HRESULT hr = ParseCode(pos[0]);
    uint16_t language;
    if (lang) {
        char* end = nullptr;
        long v = std::strtol(lang->c_str(), &end, 10);
        if (!end || *end != 0 || v < 0 || v > 0xFFFF)
            throw UsageError("--lang takes a language id (e.g. 1031)");
        language = static_cast<uint16_t>(v);
    } else {
        // The language the server would choose: the "Language" setting, else the locale.
        InitGlobalMessageLanguage(SettingsStore::FromEnvironment());
        language = GlobalMessageLoader().Language();
    }
    CMessageLoader loader(language);
    std::string text =
        IsAtcMessageRange(hr) ? AtcMessageText(hr, loader) : GeneralMessageText(hr, loader).text;
    std::string_view symbol = dbus::CodeSymbol(hr);
    ctx.out.Field("code", fmt::format("{:#010x}", static_cast<uint32_t>(hr)));
    ctx.out.Field("name", symbol.empty() ? Json() : Json(std::string(symbol)));
    ctx.out.Field("language", language);
    ctx.out.Field("text", text);
    return kExitOk;
}

}  // namespace
}  // namespace fonexor::ctl

FONEXORCTL_COMMAND(error, "error", "show the name and message text of a result code",
                   "CODE [--lang LANGID]", fonexor::ctl::Run)
