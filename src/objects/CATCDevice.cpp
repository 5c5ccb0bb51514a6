// CATC: identification and status, sounds and profiles, bitmaps, appointments, folders.

#include "automation/Bstr.h"
#include "automation/SafeArray.h"
#include "automation/Variant.h"
#include "core/Trace.h"
#include "objects/CATC.h"
#include "objects/CATCCommon.h"

namespace fonexor {

// ---- Identification and status ----

HRESULT CATC::ATCGetMobileManufacturer(Bstr* pbstrManufacturer) {
    // The entry line is written before the argument check, so a refused call shows up in the
    // traces too. The ATC methods below keep this order: entry line, checks, request, and a return
    // through the exit macro, so that each entry line gets its matching exit line whichever way
    // the method ends.
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetMobileManufacturer");
    if (!pbstrManufacturer) return ATC_EXIT("ATCGetMobileManufacturer", E_POINTER);
    // RunRequest takes the request type, a lambda that fills the parameters and, where there is a
    // result, a lambda that copies it out. An empty first lambda means the request needs no input.
    // The second writes through the caller's pointer, which it reaches by reference, so it must
    // not run after this method has returned. The text arrives as code page 1252 and becomes
    // UTF-16 here.
    HRESULT hr = RunRequest(
        RequestType::GetMobileManufacturer, [](Request&) {},
        [&](Request& r) { *pbstrManufacturer = Bstr::From1252(r.Params.texts[0]); });
    return ATC_EXIT("ATCGetMobileManufacturer", hr);
}

HRESULT CATC::ATCGetMobileType(Bstr* pbstrMobileType) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetMobileType");
    if (!pbstrMobileType) return ATC_EXIT("ATCGetMobileType", E_POINTER);
    // The request type goes by another name than the method: GetMobilePhoneName supplies the text
    // for ATCGetMobileType. Search for both names when following this call through the traces or
    // the request handling.
    HRESULT hr = RunRequest(
        RequestType::GetMobilePhoneName, [](Request&) {},
        [&](Request& r) { *pbstrMobileType = Bstr::From1252(r.Params.texts[0]); });
    return ATC_EXIT("ATCGetMobileType", hr);
}

HRESULT CATC::ATCGetIMEI(Bstr* pbstrIMEI) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetIMEI");
    if (!pbstrIMEI) return ATC_EXIT("ATCGetIMEI", E_POINTER);
    HRESULT hr = RunRequest(
        RequestType::GetIMEI, [](Request&) {},
        [&](Request& r) { *pbstrIMEI = Bstr::From1252(r.Params.texts[0]); });
    return ATC_EXIT("ATCGetIMEI", hr);
}

HRESULT CATC::ATCGetCharge(int32_t* plCharge) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetCharge");
    // A null pointer for a number is answered with E_INVALIDARG, while the three text getters
    // above answer E_POINTER. Callers can see the difference, so keep the code each method already
    // returns.
    if (!plCharge) return ATC_EXIT("ATCGetCharge", E_INVALIDARG);
    HRESULT hr = RunRequest(
        RequestType::GetBatteryCharge, [](Request&) {},
        [&](Request& r) { *plCharge = r.Params.values[0]; });
    return ATC_EXIT("ATCGetCharge", hr);
}

HRESULT CATC::ATCGetIndexRange(int32_t enuType, int32_t* plMin, int32_t* plMax) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetIndexRange(Type:%d)", enuType);
    if (!plMin || !plMax) return ATC_EXIT("ATCGetIndexRange", E_INVALIDARG);
    // Slot 0 carries the type in and the limits come back in slots 1 and 2, so input and output do
    // not share a slot. For type 3, values[0] is 3 going out, then values[1] becomes the minimum
    // and values[2] the maximum.
    HRESULT hr = RunRequest(
        RequestType::GetIndexRange, [&](Request& r) { r.Params.values[0] = enuType; },
        [&](Request& r) {
            *plMin = r.Params.values[1];
            *plMax = r.Params.values[2];
            FX_TRACE(InterfaceTrace(), "MIN:%d MAX:%d", *plMin, *plMax);
        });
    return ATC_EXIT("ATCGetIndexRange", hr);
}

HRESULT CATC::ATCGetSignalQuality(int32_t* plLevel, int32_t* plBER) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetSignalQuality");
    // Both pointers are checked up front because the result lambda writes through them without
    // testing again. The caller cannot ask for just one of the two values.
    if (!plLevel || !plBER) return ATC_EXIT("ATCGetSignalQuality", E_INVALIDARG);
    HRESULT hr = RunRequest(
        RequestType::GetSignalQuality, [](Request&) {},
        [&](Request& r) {
            *plLevel = r.Params.values[0];
            *plBER = r.Params.values[1];
        });
    return ATC_EXIT("ATCGetSignalQuality", hr);
}

HRESULT CATC::ATCGetMobileInfo(Bstr* pbstrManufacturer, Bstr* pbstrMobileType, Bstr* pbstrIMEI,
                               Bstr* pbstrSoftVersion, int32_t* plCharge) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetMobileInfo");
    // All five outputs are required. One null pointer refuses the whole call before a request is
    // made, so there is no partial answer for the other four.
    if (!pbstrManufacturer || !pbstrMobileType || !pbstrIMEI || !pbstrSoftVersion || !plCharge) {
        return ATC_EXIT("ATCGetMobileInfo", E_INVALIDARG);
    }
    // Slot 1 is the input flag that asks for the charge, and the charge itself comes back in slot
    // 0. The texts return in a fixed order: 0 manufacturer, 1 type, 2 IMEI, 3 software version.
    // Changing an index here silently swaps the caller's outputs, as all four are plain texts.
    HRESULT hr = RunRequest(
        RequestType::GetMobileInfo, [](Request& r) { r.Params.values[1] = 1; },  // with charge
        [&](Request& r) {
            *pbstrManufacturer = Bstr::From1252(r.Params.texts[0]);
            *pbstrMobileType = Bstr::From1252(r.Params.texts[1]);
            *pbstrIMEI = Bstr::From1252(r.Params.texts[2]);
            *pbstrSoftVersion = Bstr::From1252(r.Params.texts[3]);
            *plCharge = r.Params.values[0];
            FX_TRACE(InterfaceTrace(), "CHARGE:%d MANUFACT:%s TYPE:%s IMEI:%s SOFTVER:%s",
                     *plCharge, r.Params.texts[0].c_str(), r.Params.texts[1].c_str(),
                     r.Params.texts[2].c_str(), r.Params.texts[3].c_str());
        });
    return ATC_EXIT("ATCGetMobileInfo", hr);
}

HRESULT CATC::ATCGetOperator(Bstr* pbstrOperator) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetOperator");
    if (!pbstrOperator) return ATC_EXIT("ATCGetOperator", E_POINTER);
    HRESULT hr = RunRequest(
        RequestType::GetOperator, [](Request&) {},
        [&](Request& r) { *pbstrOperator = Bstr::From1252(r.Params.texts[0]); });
    // The PASS form lets an S_FALSE from the request reach the caller, which the plain exit macro
    // does not. Code that calls this must therefore compare with S_OK, since SUCCEEDED is also
    // true for S_FALSE.
    return ATC_EXIT_PASS("ATCGetOperator", hr);
}

HRESULT CATC::ATCSetDateTime(const Bstr& bstrDateTime) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSetDateTime(DateTime:%s)",
              bstrDateTime.To1252().c_str());
    // Null and empty are kept apart: a null string gives E_POINTER, an empty one E_INVALIDARG. The
    // null test has to come first for the two codes to stay distinct.
    if (bstrDateTime.IsNull()) return ATC_EXIT("ATCSetDateTime", E_POINTER);
    // The text becomes part of a command, so one that holds a quote, line end or other breaking
    // character is refused whole rather than cleaned up. The format of the date and time itself is
    // not checked here; it is passed on as given.
    if (bstrDateTime.IsEmpty() || BreaksAtArgument(bstrDateTime)) {
        return ATC_EXIT("ATCSetDateTime", E_INVALIDARG);
    }
    HRESULT hr = RunRequest(RequestType::SetDateTime,
                            [&](Request& r) { r.Params.texts[0] = bstrDateTime.To1252(); });
    return ATC_EXIT("ATCSetDateTime", hr);
}

HRESULT CATC::ATCGetDateTime(Bstr* pbstrDateTime) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetDateTime");
    if (!pbstrDateTime) return ATC_EXIT("ATCGetDateTime", E_POINTER);
    HRESULT hr = RunRequest(
        RequestType::GetDateTime, [](Request&) {},
        [&](Request& r) { *pbstrDateTime = Bstr::From1252(r.Params.texts[0]); });
    return ATC_EXIT("ATCGetDateTime", hr);
}

// ---- Sounds, ringing tones, ringing lines, profiles ----

HRESULT CATC::ATCAlertSoundMode(int32_t lSoundMode) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCAlertSoundMode(SoundMode:%d)", lSoundMode);
    // Only negative modes are stopped here: -1 returns E_INVALIDARG without a request, while 0 and
    // above go on to the request unchanged.
    if (lSoundMode < 0) return ATC_EXIT("ATCAlertSoundMode", E_INVALIDARG);
    HRESULT hr =
        RunRequest(RequestType::SetSoundMode, [&](Request& r) { r.Params.values[0] = lSoundMode; });
    return ATC_EXIT("ATCAlertSoundMode", hr);
}

HRESULT CATC::ATCGetAlertSoundMode(int32_t* plSoundMode) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetAlertSoundMode");
    if (!plSoundMode) return ATC_EXIT("ATCGetAlertSoundMode", E_INVALIDARG);
    HRESULT hr = RunRequest(
        RequestType::GetAlertSoundMode, [](Request&) {},
        [&](Request& r) { *plSoundMode = r.Params.values[0]; });
    return ATC_EXIT("ATCGetAlertSoundMode", hr);
}

HRESULT CATC::ATCSelectRingingTone(int32_t lIndex, int32_t lVolume) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSelectRingingTone(Index:%d Volume:%d)",
              lIndex, lVolume);
    if (lIndex < 0) return ATC_EXIT("ATCSelectRingingTone", E_INVALIDARG);
    // Index and volume travel in slots 0 and 1, the same slots from which ATCGetRingingTone reads
    // them back. Only the index is checked above; the volume goes along as the caller gave it.
    HRESULT hr = RunRequest(RequestType::SetRingingTone, [&](Request& r) {
        r.Params.values[0] = lIndex;
        r.Params.values[1] = lVolume;
    });
    return ATC_EXIT("ATCSelectRingingTone", hr);
}

HRESULT CATC::ATCGetRingingTone(int32_t* plIndex, int32_t* plVolume) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetRingingTone");
    if (!plIndex || !plVolume) return ATC_EXIT("ATCGetRingingTone", E_INVALIDARG);
    HRESULT hr = RunRequest(
        RequestType::GetRingingTone, [](Request&) {},
        [&](Request& r) {
            *plIndex = r.Params.values[0];
            *plVolume = r.Params.values[1];
        });
    return ATC_EXIT("ATCGetRingingTone", hr);
}

HRESULT CATC::ATCPlaySound() {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCPlaySound");
    // With neither input nor result, the request consists of its type alone, so no result lambda
    // is passed and the request's outcome goes straight into the exit line.
    return ATC_EXIT("ATCPlaySound", RunRequest(RequestType::PlaySound, [](Request&) {}));
}

HRESULT CATC::ATCStopPlayingSound() {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCStopPlayingSound");
    return ATC_EXIT("ATCStopPlayingSound",
                    RunRequest(RequestType::StopPlayingSound, [](Request&) {}));
}

HRESULT CATC::ATCPlayFFSSoundFile(const Bstr& ffsSoundFilePath, int32_t playingTime) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCPlayFFSSoundFile(Path:%s Time:%d)",
              ffsSoundFilePath.ToUtf8().c_str(), playingTime);
    // An empty path yields E_POINTER here, unlike ATCSetDateTime, where empty means E_INVALIDARG.
    // A path with a breaking character is the case that gives E_INVALIDARG.
    if (ffsSoundFilePath.IsEmpty()) return ATC_EXIT("ATCPlayFFSSoundFile", E_POINTER);
    if (BreaksAtArgument(ffsSoundFilePath)) return ATC_EXIT("ATCPlayFFSSoundFile", E_INVALIDARG);
    // The path is handed over as a UTF-16 copy through SetPath and not narrowed to code page 1252
    // like the other texts, so characters outside that code page are still intact at this point.
    // The playing time goes into slot 0 without a check or conversion.
    HRESULT hr = RunRequest(RequestType::StartPlayingFFSSoundFile, [&](Request& r) {
        r.SetPath(std::u16string(ffsSoundFilePath.View()));
        r.Params.values[0] = playingTime;
    });
    return ATC_EXIT_PASS("ATCPlayFFSSoundFile", hr);
}

HRESULT CATC::ATCStopPlayingFFSSoundFile() {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCStopPlayingFFSSoundFile");
    // S_FALSE is passed through here as it is in ATCPlayFFSSoundFile, so starting and stopping
    // report their results in the same way.
    return ATC_EXIT_PASS("ATCStopPlayingFFSSoundFile",
                         RunRequest(RequestType::StopPlayingFFSSoundFile, [](Request&) {}));
}

HRESULT CATC::ATCUpdateNotify(int32_t updateNotify) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCUpdateNotify(UpdateNotify:%d)",
              updateNotify);
    // The value is forwarded as an int32_t without being reduced to true or false, so a 2 from the
    // caller reaches the request as 2.
    HRESULT hr = RunRequest(RequestType::UpdateNotify,
                            [&](Request& r) { r.Params.values[0] = updateNotify; });
    return ATC_EXIT_PASS("ATCUpdateNotify", hr);
}

HRESULT CATC::ATCSetVolume4RingingLine(int32_t ringLine, int32_t lVolume) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSetVolume4RingingLine(Line:%d Volume:%d)",
              ringLine, lVolume);
    // The line goes into slot 0 and the volume into slot 1. Neither is compared with a range here;
    // a caller that wants the limits first gets them from ATCGetVolumeRange4RingingLines.
    HRESULT hr = RunRequest(RequestType::SetVolume4RingingLine, [&](Request& r) {
        r.Params.values[0] = ringLine;
        r.Params.values[1] = lVolume;
    });
    return ATC_EXIT_PASS("ATCSetVolume4RingingLine", hr);
}

HRESULT CATC::ATCGetVolumeRange4RingingLines(int32_t* plVolumeMin, int32_t* plVolumeMax) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetVolumeRange4RingingLines");
    if (!plVolumeMin || !plVolumeMax) {
        return ATC_EXIT("ATCGetVolumeRange4RingingLines", E_INVALIDARG);
    }
    // The limits come back as minimum in slot 0 and maximum in slot 1. No line is passed in, so
    // the one pair of numbers is not tied to a particular ringing line.
    HRESULT hr = RunRequest(
        RequestType::GetVolumeRange4RingingLines, [](Request&) {},
        [&](Request& r) {
            *plVolumeMin = r.Params.values[0];
            *plVolumeMax = r.Params.values[1];
            FX_TRACE(InterfaceTrace(), "VOLMIN:%d VOLMAX:%d", *plVolumeMin, *plVolumeMax);
        });
    return ATC_EXIT_PASS("ATCGetVolumeRange4RingingLines", hr);
}

HRESULT CATC::ATCProfileSettingsControl(int32_t lCommand, int32_t eIndex, Bstr* pbstrFullname) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCProfileSettingsControl(Command:%d Index:%d)",
              lCommand, eIndex);
    // These numbers are part of the interface, since callers pass them as plain integers and they
    // go on unchanged in slot 0. A command of 3 or -1 is refused below before any request is made.
    constexpr int32_t kDelete = 0, kSet = 1, kGet = 2;
    if (lCommand != kDelete && lCommand != kSet && lCommand != kGet) {
        return ATC_EXIT("ATCProfileSettingsControl", E_INVALIDARG);
    }
    // The name pointer is needed for every command, even for delete, because the result lambda
    // writes to it in all three cases.
    if (!pbstrFullname) return ATC_EXIT("ATCProfileSettingsControl", E_INVALIDARG);
    HRESULT hr = RunRequest(
        RequestType::ProfileSettingsControl,
        [&](Request& r) {
            r.Params.values[0] = lCommand;
            r.Params.values[1] = eIndex;
            // The name is both input and output. Only a set sends the caller's text; for a get or
            // delete whatever the string holds on entry is ignored. Afterwards it is replaced by
            // what texts[0] then holds, so a caller must not expect its own text to survive a
            // delete.
            if (lCommand == kSet) r.Params.texts[0] = pbstrFullname->To1252();
        },
        [&](Request& r) { *pbstrFullname = Bstr::From1252(r.Params.texts[0]); });
    return ATC_EXIT("ATCProfileSettingsControl", hr);
}

HRESULT CATC::ATCProfileSettingsControlDECT(int32_t eProfileType, int32_t* plIndex,
                                            int32_t* plVolume) {
    // The entry line shows the values behind two pointers that have not been checked yet, hence
    // the tests within the arguments. A null pointer is traced as 0 and refused just below.
    FX_ENTRY2(MainTrace(), InterfaceTrace(),
              "CATC::ATCProfileSettingsControlDECT(Profile:%d Index:%d Volume:%d)", eProfileType,
              plIndex ? *plIndex : 0, plVolume ? *plVolume : 0);
    // Both pointers are in-out: their values are read for the check and the request, and
    // overwritten with the answer.
    if (!plIndex || !plVolume) return ATC_EXIT("ATCProfileSettingsControlDECT", E_INVALIDARG);
    // Index -1 asks for the current setting, which leaves no volume to set.
    if (*plIndex == -1 && *plVolume != -1) {
        return ATC_EXIT("ATCProfileSettingsControlDECT", E_INVALIDARG);
    }
    // Slots 1 and 2 serve both directions. Index -1 with volume -1 passes the check above and asks
    // for the current setting; index 3 with volume 5 passes as well and sends both; index -1 with
    // volume 5 never gets this far. Callers who reuse their variables must reset them to -1 before
    // asking again, as the answer has overwritten them.
    HRESULT hr = RunRequest(
        RequestType::ProfileSettingsControlDECT,
        [&](Request& r) {
            r.Params.values[0] = eProfileType;
            r.Params.values[1] = *plIndex;
            r.Params.values[2] = *plVolume;
        },
        [&](Request& r) {
            *plIndex = r.Params.values[1];
            *plVolume = r.Params.values[2];
            FX_TRACE(InterfaceTrace(), "INDEX:%d VOLUME:%d", *plIndex, *plVolume);
        });
    return ATC_EXIT("ATCProfileSettingsControlDECT", hr);
}

HRESULT CATC::ATCGetCharacterSettingVelmy(int32_t* plCharset) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetCharacterSettingVelmy");
    if (!plCharset) return ATC_EXIT("ATCGetCharacterSettingVelmy", E_INVALIDARG);
    HRESULT hr = RunRequest(
        RequestType::GetCharacterSettingVelmy, [](Request&) {},
        [&](Request& r) { *plCharset = r.Params.values[0]; });
    return ATC_EXIT("ATCGetCharacterSettingVelmy", hr);
}

HRESULT CATC::ATCGetNameOfVelmy(Bstr* pName) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetNameOfVelmy");
    if (!pName) return ATC_EXIT("ATCGetNameOfVelmy", E_INVALIDARG);
    // The name comes back in texts[0], whereas ATCGetCharacterSettingVelmy gets its number from
    // values[0]. The two are separate requests, so they do not form one consistent snapshot.
    HRESULT hr = RunRequest(
        RequestType::GetNameOfVelmy, [](Request&) {},
        [&](Request& r) { *pName = Bstr::From1252(r.Params.texts[0]); });
    return ATC_EXIT("ATCGetNameOfVelmy", hr);
}

HRESULT CATC::ATCStopSoundFile7x() {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCStopSoundFile7x");
    return ATC_EXIT("ATCStopSoundFile7x",
                    RunRequest(RequestType::StopSoundFile7x, [](Request&) {}));
}

HRESULT CATC::ATCPlaySoundFile7x(int32_t eIndex, int32_t lVolume) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCPlaySoundFile7x(Line:%d Volume:%d)", eIndex,
              lVolume);
    // The trace calls eIndex the line; it is the same number that goes into slot 0. The volume
    // follows in slot 1, and both are forwarded without a range check.
    HRESULT hr = RunRequest(RequestType::PlaySoundFile7x, [&](Request& r) {
        r.Params.values[0] = eIndex;
        r.Params.values[1] = lVolume;
    });
    return ATC_EXIT("ATCPlaySoundFile7x", hr);
}

HRESULT CATC::ATCStopDataModus() {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCStopDataModus");
    return ATC_EXIT("ATCStopDataModus", RunRequest(RequestType::StopDataModus, [](Request&) {}));
}

// ---- Bitmaps and appointments ----

HRESULT CATC::ATCGetBitmap(Variant* pvBitmap) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetBitmap");
    // The plain form is the Ex form with type 0. Both leave the pointer check to GetBitmap and
    // write the exit line themselves, so a null pointer is still traced under the name of the
    // method the client called.
    return ATC_EXIT("ATCGetBitmap", GetBitmap(pvBitmap, 0));
}

HRESULT CATC::ATCGetBitmapEx(Variant* pvBitmap, int32_t enuType) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetBitmapEx(Type:%d)", enuType);
    return ATC_EXIT("ATCGetBitmapEx", GetBitmap(pvBitmap, enuType));
}

// Writes no trace lines of its own, because its two callers do that. It returns bare results for
// them to pass through the exit macro.
HRESULT CATC::GetBitmap(Variant* pvBitmap, int32_t type) {
    if (!pvBitmap) return E_INVALIDARG;
    // The request fills this local Variant, and only the result lambda moves it to the caller, so
    // the caller's Variant is not used as a work area. The local must outlive the request, as
    // pvResult is a bare pointer to it.
    Variant bitmap;
    return RunRequest(
        RequestType::GetBitmap,
        [&](Request& r) {
            r.Params.values[0] = type;
            r.Params.pvResult = &bitmap;
        },
        [&](Request&) { *pvBitmap = std::move(bitmap); });
}

HRESULT CATC::ATCSetBitmap(const Variant& vBitmap) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSetBitmap");
    return ATC_EXIT("ATCSetBitmap", SetBitmap(vBitmap, 0));
}

HRESULT CATC::ATCSetBitmapEx(const Variant& vBitmap, int32_t enuType) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSetBitmapEx(Type:%d)", enuType);
    return ATC_EXIT("ATCSetBitmapEx", SetBitmap(vBitmap, enuType));
}

HRESULT CATC::SetBitmap(const Variant& vBitmap, int32_t type) {
    // pvResult needs a Variant that may be changed, and the argument is const, so the request gets
    // the address of a copy. Although the field is named for a result, it carries the input here.
    // The copy has to live until RunRequest returns.
    Variant bitmap = vBitmap;
    return RunRequest(RequestType::SetBitmap, [&](Request& r) {
        r.Params.values[0] = type;
        r.Params.pvResult = &bitmap;
    });
}

HRESULT CATC::ATCGetAppointment(int32_t lIndex, Bstr* pbstrAppointment) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetAppointment(Index:%d)", lIndex);
    if (!pbstrAppointment) return ATC_EXIT("ATCGetAppointment", E_POINTER);
    // The index goes in through values[0] and the appointment comes back in texts[0], the same two
    // slots that ATCSetAppointment fills, so a pair of calls with one index addresses the same
    // entry.
    HRESULT hr = RunRequest(
        RequestType::GetAppointment, [&](Request& r) { r.Params.values[0] = lIndex; },
        [&](Request& r) { *pbstrAppointment = Bstr::From1252(r.Params.texts[0]); });
    return ATC_EXIT("ATCGetAppointment", hr);
}

HRESULT CATC::ATCSetAppointment(int32_t lIndex, const Bstr& bstrAppointment) {
    // The entry line carries the index alone; the appointment text is not written to it.
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCSetAppointment(Index:%d)", lIndex);
    if (bstrAppointment.IsNull()) return ATC_EXIT("ATCSetAppointment", E_POINTER);
    if (bstrAppointment.IsEmpty()) return ATC_EXIT("ATCSetAppointment", E_INVALIDARG);
    HRESULT hr = RunRequest(RequestType::SetAppointment, [&](Request& r) {
        r.Params.values[0] = lIndex;
        r.Params.texts[0] = bstrAppointment.To1252();
    });
    return ATC_EXIT("ATCSetAppointment", hr);
}

HRESULT CATC::ATCDeleteAppointment(int32_t lIndex) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCDeleteAppointment(Index:%d)", lIndex);
    // Index 0 is the lowest that gets through; -1 ends here with E_INVALIDARG and no request.
    if (lIndex < 0) return ATC_EXIT("ATCDeleteAppointment", E_INVALIDARG);
    HRESULT hr = RunRequest(RequestType::DeleteAppointment,
                            [&](Request& r) { r.Params.values[0] = lIndex; });
    return ATC_EXIT("ATCDeleteAppointment", hr);
}

// ---- Standard folders ----

HRESULT CATC::ATCGetStandardFolder(int32_t enuFolder, Bstr* pName) {
    FX_ENTRY2(MainTrace(), InterfaceTrace(), "CATC::ATCGetStandardFolder(Folder:%d)", enuFolder);
    if (!pName) return ATC_EXIT("ATCGetStandardFolder", E_INVALIDARG);
    // The folder number is not checked here, so an unknown one is left for the request to answer.
    // The name comes back as code page 1252 text; the trace prints those bytes directly while the
    // caller gets the converted string.
    HRESULT hr = RunRequest(
        RequestType::GetStandardFolder, [&](Request& r) { r.Params.values[0] = enuFolder; },
        [&](Request& r) {
            *pName = Bstr::From1252(r.Params.texts[0]);
            FX_TRACE(InterfaceTrace(), "Folder:%s", r.Params.texts[0].c_str());
        });
    return ATC_EXIT("ATCGetStandardFolder", hr);
}

}  // namespace fonexor
