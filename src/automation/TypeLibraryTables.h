/*
 * Holds the type library as macros that take a macro. A consumer passes its own per-interface
 * macro to FONEXOR_TYPELIB, which calls it once per interface with the name of that interface's
 * method table; the consumer can then apply the table to a per-method macro, and the argument
 * forms go through whatever FX_SEL is at that moment. Interfaces.h gets abstract classes from this
 * and TypeLibrary.cpp constant arrays. Row order sets both the order of the virtual methods and
 * that of the run-time tables, so moving or inserting a method row changes the slots of the
 * methods after it.
 */
#pragma once
// The type library: every interface the server offers or calls, its methods in slot order and
// each method's arguments with kind and direction. This is the one definition; the abstract C++
// interfaces (Interfaces.h), the run-time tables (TypeLibrary.h), the forwarders of the server
// object and the D-Bus marshalling and introspection are all expanded from it.
//
// FONEXOR_TYPELIB(I) lists the interfaces as I(Name, "iid", METHODS, flags); METHODS(M) lists
// the methods as M(Name, (arguments)). Arguments:
//   FX_IN(Kind, name)            in
//   FX_IN_OPT(Kind, name, "d")   in, optional; a client that leaves it out sends the default d
//   FX_OUT(Kind, name)           out
//   FX_INOUT(Kind, name)         in and out (the caller's value stays when the call fails)
//   FX_INOUT_OPT(Kind, name, "d")
//   FX_RETVAL(Kind, name)        out, the dispatch return value
// Kinds: Long (also enumerations), HResult, Short, Word, Handle (unsigned 32), Bool
// (VARIANT_BOOL), Date, BStr, Variant, Sink (a notification sink the client implements),
// StreamIn (content the client sends), StreamOut (a stream handed to the client), Object (one of
// our own interfaces handed to an outside component).
// Flags: FX_SERVED (the server implements it), FX_RELAYED (forwarded verbatim to an outside
// component; its methods are the component's own), FX_CALLED (implemented by someone else: sinks
// and outside components that the server calls).
//
// Each consumer expands the argument forms its own way by defining FX_SEL(form) to a prefix,
// e.g. `#define FX_SEL(form) FX_DECL_##form` turns FX_IN(Long, lIndex) into
// FX_DECL_IN(Long, lIndex).

#include "automation/TypeLibrary.h"

// FX_SEL is looked up when a row is expanded, not here, so it may be defined after this header and
// changed between expansions. With Interfaces.h, FX_IN(Long, lIndex) becomes FX_PAIR_IN(Long,
// lIndex) and then the pair (fxkind::Long::In lIndex, lIndex), which declares an int32_t
// parameter. With TypeLibrary.cpp it becomes an ArgInfo whose dir is In and whose name is the text
// lIndex. A kind must therefore exist twice, as a type in fxkind and as an ArgKind enumerator, and
// a new one also needs a case in ArgKindName.
#define FX_IN(K, n) FX_SEL(IN)(K, n)
// The default is text whatever the kind: "0" for a Bool, "-1" for the Long lStart, "" for a BStr.
// It goes into ArgInfo::defaultValue, with optional set to true; FX_PAIR_IN_OPT drops it, so the
// C++ method has no default argument and its callers pass a value each time. An optional argument
// need not stand last. In GetEntries, limittodirectories comes before the output entries, and in
// ATCWriteSM bSend comes before plIndex, so leaving one out must not shift the positions of the
// arguments behind it.
#define FX_IN_OPT(K, n, d) FX_SEL(IN_OPT)(K, n, d)
// The C++ parameter is a pointer to the kind's type: int32_t* for Long, Bstr* for BStr, IUnknown**
// for StreamOut. In the run-time table isOutput() is true and isInput() false, so the argument has
// a place in the signature but no incoming value. Outputs do not have to follow the inputs:
// GetCommPorts begins with pbstrPorts and takes lFlags after it, and ATCMSGGetFirst has three
// outputs between its in-out list and its optional inputs. Code that pairs values with arguments
// has to go by dir, not by position.
#define FX_OUT(K, n) FX_SEL(OUT)(K, n)
// Declares the same C++ pointer as FX_OUT, so the two differ only in ArgInfo::dir, where isInput()
// and isOutput() are both true. Turning an FX_INOUT into an FX_OUT would leave the C++ signature
// as it is, yet the table would no longer say that a value comes in. IrmcConnect shows the use:
// plDevice and pbSync carry a value each way, while hIrmc before them is a plain input.
#define FX_INOUT(K, n) FX_SEL(INOUT)(K, n)
// Combines both properties: the table entry has dir InOut and optional true. The default text
// stands for the incoming value; a result still has its place in the pointer. The form serves the
// plIndex of the phonebook write methods, with "0" as the text. In C++ the parameter is a plain
// int32_t* plIndex, the default being dropped as with FX_IN_OPT, so an implementation cannot tell
// from the signature that a client may leave the argument out.
#define FX_INOUT_OPT(K, n, d) FX_SEL(INOUT_OPT)(K, n, d)
// In C++ this is one more pointer parameter, as with FX_OUT, because the method's own return type
// is HRESULT. Only ArgDir::RetVal sets it apart: pbstrModel of GetMobileModel is a return value
// and pbstrIMEI of GetIMEI a plain output, though both are Bstr*. isOutput() is true for it, since
// that test excludes only In. In the method tables it occurs at most once per method and as the
// last argument, as pvData does in IrmcGet.
#define FX_RETVAL(K, n) FX_SEL(RETVAL)(K, n)

// The name starts with :: so that it resolves from any namespace a table is expanded in, and it
// needs InterfaceRole from TypeLibrary.h, included above. A role is the fourth argument of an
// I(...) row and ends up in InterfaceInfo::role. Interfaces.h ignores it, so changing the role of
// a row leaves the abstract class as it is but alters the run-time table.
#define FX_SERVED ::fonexor::InterfaceRole::Served
// The four rows with this role use FX_METHODS_NONE, which expands to nothing. Their classes add
// only IID() to IUnknown, and their method list is the trailing MethodInfo{} alone, so its span
// has 1 - 1 = 0 entries and findMethod gives nullptr for any name. FX_OVERRIDES pastes FX_METHODS_
// and the interface name together, and no table has such a name for these four, so it cannot be
// used on them.
#define FX_RELAYED ::fonexor::InterfaceRole::Relayed
// These rows do have method tables, because the server needs typed declarations to make the calls.
// The objects themselves come in untyped: Sink is IUnknown* in the signatures, so neither
// AddChangeNotification nor AddPhoneChangeNotification says by its types which sink interface it
// expects. The Object arguments of IConversionServer are IUnknown* as well; in SetIATC only the
// method and argument names tell which interface is meant.
#define FX_CALLED ::fonexor::InterfaceRole::Called

// IKLVGeneral: identity and state of the phone, ports, suspend and resume.
#define FX_METHODS_IKLVGeneral(M)                                                                    \
    M(GetMobileModel, (FX_RETVAL(BStr, pbstrModel)))                                                 \
    M(GetCommPorts, (FX_OUT(BStr, pbstrPorts), FX_IN(Long, lFlags), FX_RETVAL(Long, plPortMask)))    \
    M(IsBluetoothPort, (FX_IN(Long, lPort), FX_RETVAL(Bool, pbIsBluetooth)))                         \
    M(SetConnectionBeep, (FX_IN(Bool, bBeep)))                                                       \
    M(GetIMEI, (FX_OUT(BStr, pbstrIMEI)))                                                            \
    M(GetCharge, (FX_OUT(Long, plCharge)))                                                           \
    M(GetSignalQuality, (FX_OUT(Long, plLevel), FX_OUT(Long, plBER)))                                \
    M(GetMobileManufacturer, (FX_OUT(BStr, pbstrManufacturer)))                                      \
    M(GetMobileInfo, (FX_OUT(BStr, pbstrManufacturer), FX_OUT(BStr, pbstrMobileType),                \
                      FX_OUT(BStr, pbstrIMEI), FX_OUT(BStr, pbstrSoftVersion),                       \
                      FX_OUT(Long, plCharge)))                                                       \
    M(SuspendConnection, ())                                                                         \
    M(ResumeConnection, ())                                                                          \
    M(SetPort, (FX_IN(BStr, bstrPort)))                                                              \
    M(ResetPort, (FX_IN(BStr, bstrPort)))                                                            \
    M(GetConnectionState, (FX_OUT(Long, penuState)))

// IPhoneServer: the handset's name (a view onto IATC).
#define FX_METHODS_IPhoneServer(M) M(ATCGetNameOfVelmy, (FX_OUT(BStr, pName)))

// IKLVVolume: the phone's file system as a volume.
#define FX_METHODS_IKLVVolume(M)                                                                     \
    M(AddChangeNotification, (FX_IN(BStr, path), FX_IN(Sink, sink), FX_OUT(Long, token)))            \
    M(BroadcastChangeNotification, (FX_IN(BStr, path)))                                              \
    M(Copy, (FX_IN(BStr, existingpath), FX_IN(BStr, newpath)))                                       \
    M(CreateDir, (FX_IN(BStr, path)))                                                                \
    M(CreateStdDirs, ())                                                                             \
    M(Delete, (FX_IN(BStr, path)))                                                                   \
    M(Format, ())                                                                                    \
    M(GetCapacity, (FX_OUT(Long, total), FX_OUT(Long, free)))                                        \
    M(GetEntries, (FX_IN(BStr, path), FX_IN_OPT(Bool, limittodirectories, "0"),                      \
                   FX_OUT(Variant, entries)))                                                        \
    M(GetFile, (FX_IN(BStr, path), FX_OUT(StreamOut, content)))                                      \
    M(GetLabel, (FX_OUT(BStr, label)))                                                               \
    M(HasSubDirs, (FX_IN(BStr, path), FX_OUT(Bool, subdirs)))                                        \
    M(Move, (FX_IN(BStr, existingpath), FX_IN(BStr, newpath)))                                       \
    M(MoveDir, (FX_IN(BStr, existingpath), FX_IN(BStr, newpath)))                                    \
    M(PutFile, (FX_IN(BStr, path), FX_IN(StreamIn, content), FX_IN_OPT(Long, attributes, "0")))      \
    M(RemoveChangeNotification, (FX_IN(Long, token)))                                                \
    M(RemoveDir, (FX_IN(BStr, path)))                                                                \
    M(SetAttributes, (FX_IN(BStr, path), FX_IN(Long, attributes)))                                   \
    M(SetLabel, (FX_IN(BStr, label)))                                                                \
    M(SetTime, (FX_IN(BStr, path), FX_IN(Date, creationtime), FX_IN(Date, lastaccesstime),           \
                FX_IN(Date, lastwritetime)))                                                         \
    M(GetSlotNames, (FX_IN(Long, slottype), FX_OUT(BStr, slotnames)))                                \
    M(SelectPort, (FX_IN(BStr, bstrPort)))                                                           \
    M(FormatEx, (FX_IN(BStr, szDrive)))                                                              \
    M(GetCapacityEx, (FX_IN(BStr, szDrive), FX_OUT(Long, total), FX_OUT(Long, free)))                \
    M(CreateStdDirsEx, (FX_IN(BStr, szDrive)))

// IIrmc: IrMC synchronisation sessions.
#define FX_METHODS_IIrmc(M)                                                                          \
    M(IrmcOpen, (FX_OUT(Handle, phIrmc), FX_IN_OPT(Long, lTransport, "0")))                          \
    M(IrmcCancel, (FX_IN(Handle, hIrmc)))                                                            \
    M(IrmcDiscover, (FX_IN(Handle, hIrmc), FX_IN(Bool, bImmediate),                        \
                     FX_INOUT(Variant, pvDeviceList)))                                               \
    M(IrmcConnect, (FX_IN(Handle, hIrmc), FX_INOUT(Long, plDevice), FX_INOUT(Bool, pbSync)))         \
    M(IrmcDisconnect, (FX_IN(Handle, hIrmc)))                                                        \
    M(IrmcGetDeviceInfo, (FX_IN(Handle, hIrmc), FX_RETVAL(Variant, pvDeviceInfo)))                   \
    M(IrmcClose, (FX_IN(Handle, hIrmc)))                                                             \
    M(IrmcPut, (FX_IN(Handle, hIrmc), FX_IN(BStr, bstrName), FX_IN(Variant, vData),                  \
                FX_IN_OPT(Variant, vMaxChangeCounter, "")))                                          \
    M(IrmcReadUniqueResponse, (FX_IN(Handle, hIrmc), FX_RETVAL(Variant, pvUniqueResponse)))         \
    M(IrmcDelete, (FX_IN(Handle, hIrmc), FX_IN(BStr, bstrPath), FX_IN_OPT(Bool, bHardDelete, "0"),   \
                   FX_IN_OPT(Variant, vMaxChangeCounter, "")))                                       \
    M(IrmcGet, (FX_IN(Handle, hIrmc), FX_IN(BStr, bstrPath), FX_IN_OPT(Bool, bSyncHeader, "0"),      \
                FX_RETVAL(Variant, pvData)))                                                         \
    M(IrmcDiscoverEx, (FX_IN(Handle, hIrmc), FX_IN(Bool, bImmediate),                      \
                       FX_INOUT(Variant, pvDeviceList)))

// IKLVPhonebook: phonebooks, fixed dialling and PIN2 (a view onto IATC).
#define FX_METHODS_IKLVPhonebook(M)                                                                  \
    M(ReadPhonebookEntries, (FX_IN(Long, enuPB), FX_INOUT(Variant, pvPBEntries),                     \
                             FX_IN_OPT(Long, lStart, "-1"), FX_IN_OPT(Long, lEnd, "-1")))            \
    M(WritePhonebookEntry, (FX_IN(Long, enuPB), FX_IN(Variant, vPBEntry),                            \
                            FX_INOUT_OPT(Long, plIndex, "0"), FX_IN_OPT(BStr, bstrPIN, "")))         \
    M(DeletePhonebookEntry, (FX_IN(Long, enuPB), FX_IN(Long, lIndex), FX_IN_OPT(BStr, bstrPIN, ""))) \
    M(WritePhoneBookEntries, (FX_IN(Long, enuPB), FX_IN(Variant, vPBEntries),                        \
                              FX_IN_OPT(BStr, bstrPIN, "")))                                         \
    M(PINCounter, (FX_OUT(Long, plNumber)))                                                          \
    M(AllowedLength, (FX_IN(Long, enuPB), FX_OUT(Long, plName), FX_OUT(Long, lNumber)))              \
    M(DeleteFixedDialPhonebookEntry, (FX_IN(Long, lIndex)))                                          \
    M(SetFixedDialPIN, (FX_IN(BStr, bstrPIN)))                                                       \
    M(WriteFixedDialPhonebookEntry, (FX_IN(Variant, vPBEntry), FX_INOUT_OPT(Long, plIndex, "0")))    \
    M(NewPIN2WithPUK2, (FX_IN(BStr, bstrPUK2), FX_IN(BStr, bstrNewPIN2)))                            \
    M(GetIndexRangePhonebook, (FX_IN(Long, enuType), FX_OUT(Long, plMin), FX_OUT(Long, plMax)))

// IKLVRingingTone: melodies, sounds, ringing lines and profiles (a view onto IATC).
#define FX_METHODS_IKLVRingingTone(M)                                                                \
    M(ProfileSettingsControlDECT, (FX_IN(Long, eProfileType), FX_INOUT(Long, plIndex),               \
                                   FX_INOUT(Long, plVolume)))                                        \
    M(GetRingingTone, (FX_OUT(Long, plIndex), FX_OUT(Long, plVolume)))                               \
    M(GetIndexRangeRingingTone, (FX_OUT(Long, plMin), FX_OUT(Long, plMax)))                          \
    M(GetVolumeRange4RingingLines, (FX_OUT(Long, plVolumeMin), FX_OUT(Long, plVolumeMax)))           \
    M(GetAlertSoundMode, (FX_OUT(Long, plSoundMode)))                                                \
    M(AlertSoundMode, (FX_IN(Long, lSoundMode)))                                                     \
    M(SetVolume4RingingLine, (FX_IN(Long, ringLine), FX_IN(Long, lVolume)))                          \
    M(SelectRingingTone, (FX_IN(Long, lIndex), FX_IN_OPT(Long, lVolume, "0")))                       \
    M(StopPlayingFFSSoundFile, ())                                                                   \
    M(StopPlayingSound, ())                                                                          \
    M(PlayFFSSoundFile, (FX_IN(BStr, ffsSoundFilePath), FX_IN(Long, playingTime)))                   \
    M(PlaySoundFile, ())                                                                             \
    M(ProfileSettingsRingingLine, (FX_IN(Long, lCommand), FX_IN(Long, eRingingLine),                 \
                                   FX_INOUT(BStr, pbstrFullname)))                                   \
    M(StopSoundFile7x, ())                                                                           \
    M(PlaySoundFile7x, (FX_IN(Long, eIndex), FX_IN(Long, lVolume)))

// IKLVAppointment: appointments as vCalendar text (a view onto IATC).
#define FX_METHODS_IKLVAppointment(M)                                                                \
    M(GetAppointment, (FX_IN(Long, lIndex), FX_OUT(BStr, pbstrAppointment)))                         \
    M(SetAppointment, (FX_IN(Long, lIndex), FX_IN(BStr, bstrAppointment)))                           \
    M(DeleteAppointment, (FX_IN(Long, lIndex)))

// IKLVSettings: display profile items and standard folders (a view onto IATC).
#define FX_METHODS_IKLVSettings(M)                                                                   \
    M(ProfileSettingsDisplay, (FX_IN(Long, lCommand), FX_IN(Long, eDisplaySettings),                 \
                               FX_INOUT(BStr, pbstrFullname)))                                       \
    M(GetStandardFolder, (FX_IN(Long, enuFolder), FX_OUT(BStr, pName)))

// IKLVBookmark: the browser's bookmarks as one text.
#define FX_METHODS_IKLVBookmark(M)                                                                   \
    M(GetAll, (FX_OUT(BStr, strBookmarks)))                                                          \
    M(PutAll, (FX_IN(BStr, strBookmarks)))

// Relayed to outside components; their methods are the components' own.
#define FX_METHODS_NONE(M)

// IATC: the AT side of the phone, in slot order.
#define FX_METHODS_IATC(M)                                                                           \
    M(ATCDeleteFixedDialPhonebookEntry, (FX_IN(Long, lIndex)))                                       \
    M(ATCSetFixedDialPIN, (FX_IN(BStr, bstrPIN)))                                                    \
    M(ATCWriteFixedDialPhonebookEntry, (FX_IN(Variant, vPBEntry), FX_INOUT_OPT(Long, plIndex, "0"))) \
    M(ATCNewPIN2WithPUK2, (FX_IN(BStr, bstrPUK2), FX_IN(BStr, bstrNewPIN2)))                         \
    M(ATCSelectPort, (FX_IN(BStr, bstrPort)))                                                        \
    M(ATCSetSMSOptions, (FX_IN(Variant, vVP), FX_IN(BStr, bstrSMSCenter)))                           \
    M(ATCGetErrorMessage, (FX_IN(HResult, hr), FX_OUT(BStr, bstrErrorMessage)))                      \
    M(ATCGetMobileManufacturer, (FX_OUT(BStr, pbstrManufacturer)))                                   \
    M(ATCGetMobileType, (FX_OUT(BStr, pbstrMobileType)))                                             \
    M(ATCGetIMEI, (FX_OUT(BStr, pbstrIMEI)))                                                         \
    M(ATCGetCharge, (FX_OUT(Long, plCharge)))                                                        \
    M(ATCGetIndexRange, (FX_IN(Long, enuType), FX_OUT(Long, plMin), FX_OUT(Long, plMax)))            \
    M(ATCGetOperators, (FX_OUT(Variant, pvOperators)))                                               \
    M(ATCSelectOperator, (FX_IN(BStr, bstrOpNum)))                                                   \
    M(ATCQueryLock, (FX_OUT(BStr, pbstrPIN)))                                                        \
    M(ATCSetPIN, (FX_IN(BStr, bstrPIN), FX_IN_OPT(BStr, bstrNewPIN, "")))                            \
    M(ATCGetSignalQuality, (FX_OUT(Long, plLevel), FX_OUT(Long, plBER)))                             \
    M(ATCReadPhonebookEntries, (FX_IN(Long, enuPB), FX_INOUT(Variant, pvPBEntries),                  \
                                FX_IN_OPT(Long, lStart, "-1"), FX_IN_OPT(Long, lEnd, "-1")))         \
    M(ATCWritePhonebookEntry, (FX_IN(Long, enuPB), FX_IN(Variant, vPBEntry),                         \
                               FX_INOUT_OPT(Long, plIndex, "0"), FX_IN_OPT(BStr, bstrPIN, "")))      \
    M(ATCDeletePhonebookEntry, (FX_IN(Long, enuPB), FX_IN(Long, lIndex),                             \
                                FX_IN_OPT(BStr, bstrPIN, "")))                                       \
    M(ATCAlertSoundMode, (FX_IN(Long, lSoundMode)))                                                  \
    M(ATCSelectRingingTone, (FX_IN(Long, lIndex), FX_IN_OPT(Long, lVolume, "0")))                    \
    M(ATCReadRingingTone, (FX_IN(Long, lIndex), FX_OUT(StreamOut, ppIUkRingingTone)))                \
    M(ATCWriteRingingTone, (FX_IN(Long, lIndex), FX_IN(StreamIn, pIUkRingingTone)))                  \
    M(ATCPlaySound, ())                                                                              \
    M(ATCStopPlayingSound, ())                                                                       \
    M(ATCGetServiceCenterAddress, (FX_OUT(BStr, pbstrSca), FX_OUT(BStr, pbstrToSca)))                \
    M(ATCSetServiceCenterAddress, (FX_IN(BStr, bstrSca), FX_IN_OPT(BStr, bstrToSca, "")))            \
    M(ATCWriteSM, (FX_IN(BStr, bstrText), FX_IN(BStr, bstrDest), FX_IN_OPT(Bool, bSend, "0"),        \
                   FX_OUT(Long, plIndex)))                                                           \
    M(ATCSendSM, (FX_IN(Long, lIndex)))                                                              \
    M(ATCListSM, (FX_INOUT(Variant, pvSMSList), FX_IN(Long, enuStatus),                              \
                  FX_IN_OPT(Bool, bChange, "0")))                                                    \
    M(ATCDeleteSM, (FX_IN(Long, lIndex)))                                                            \
    M(ATCGetBitmap, (FX_INOUT(Variant, pvBitmap)))                                                   \
    M(ATCSetBitmap, (FX_IN(Variant, vBitmap)))                                                       \
    M(ATCGetAppointment, (FX_IN(Long, lIndex), FX_OUT(BStr, pbstrAppointment)))                      \
    M(ATCSetAppointment, (FX_IN(Long, lIndex), FX_IN(BStr, bstrAppointment)))                        \
    M(ATCGetOutdoorData, (FX_IN(Long, lIndex), FX_OUT(Variant, pData), FX_OUT(Long, pcb)))           \
    M(ATCDeleteAppointment, (FX_IN(Long, lIndex)))                                                   \
    M(ATCSetSMRead, (FX_IN(Long, lIndex)))                                                           \
    M(ATCPINMaxLength, (FX_OUT(Long, plLength)))                                                     \
    M(ATCPINCounter, (FX_OUT(Long, plNumber)))                                                       \
    M(ATCAllowedLength, (FX_IN(Long, enuPB), FX_OUT(Long, plName), FX_OUT(Long, lNumber)))           \
    M(ATCGetAlertSoundMode, (FX_OUT(Long, plSoundMode)))                                             \
    M(ATCGetRingingTone, (FX_OUT(Long, plIndex), FX_OUT(Long, plVolume)))                            \
    M(ATCStopDataModus, ())                                                                          \
    M(ATCSetLanguage, (FX_IN(Word, wLanguageID)))                                                    \
    M(ATCWritePhoneBookEntries, (FX_IN(Long, enuPB), FX_IN(Variant, vPBEntries),                     \
                                 FX_IN_OPT(BStr, bstrPIN, "")))                                      \
    M(ATCGetMobileInfo, (FX_OUT(BStr, pbstrManufacturer), FX_OUT(BStr, pbstrMobileType),             \
                         FX_OUT(BStr, pbstrIMEI), FX_OUT(BStr, pbstrSoftVersion),                    \
                         FX_OUT(Long, plCharge)))                                                    \
    M(AddPhoneChangeNotification, (FX_IN(Sink, sink), FX_OUT(Long, token)))                          \
    M(RemovePhoneChangeNotification, (FX_IN(Long, token)))                                           \
    M(ATCMSGGetFirst, (FX_INOUT(Variant, pvSMSList), FX_OUT(Long, enuStatus), FX_OUT(Long, lIndex),  \
                       FX_OUT(Long, enuStorage), FX_IN_OPT(Long, lStatusStorage, "0"),               \
                       FX_IN_OPT(Bool, bChange, "0")))                                               \
    M(ATCMSGGetNext, (FX_INOUT(Variant, pvSMSList), FX_OUT(Long, enuStatus), FX_OUT(Long, lIndex),   \
                      FX_OUT(Long, enuStorage), FX_IN_OPT(Long, lStatusStorage, "0"),                \
                      FX_IN_OPT(Bool, bChange, "0")))                                                \
    M(ATCPlayFFSSoundFile, (FX_IN(BStr, ffsSoundFilePath), FX_IN(Long, playingTime)))                \
    M(ATCStopPlayingFFSSoundFile, ())                                                                \
    M(ATCUpdateNotify, (FX_IN(Long, updateNotify)))                                                  \
    M(ATCSetVolume4RingingLine, (FX_IN(Long, ringLine), FX_IN(Long, lVolume)))                       \
    M(ATCGetVolumeRange4RingingLines, (FX_OUT(Long, plVolumeMin), FX_OUT(Long, plVolumeMax)))        \
    M(ATCGetBitmapEx, (FX_INOUT(Variant, pvBitmap), FX_IN(Long, enuType)))                           \
    M(ATCSetBitmapEx, (FX_IN(Variant, vBitmap), FX_IN(Long, enuType)))                               \
    M(ATCMSGWrite, (FX_IN(Variant, pvtSMData), FX_IN(Long, lLength), FX_IN(Bool, bSend),              \
                    FX_IN(Long, enuStorage), FX_OUT(Long, plIndex)))                                 \
    M(ATCSetSMStatus, (FX_IN(Long, lIndex), FX_IN(Long, enuStorage), FX_IN_OPT(Long, enuStatus, "0"))) \
    M(ATCSendSMEx, (FX_IN(Long, lIndex), FX_IN(Long, enuStorage)))                                   \
    M(ATCDeleteSMEx, (FX_IN(Long, lIndex), FX_IN(Long, enuStorage)))                                 \
    M(ATCGetOperator, (FX_OUT(BStr, pbstrOperator)))                                                 \
    M(ATCSetDateTime, (FX_IN(BStr, bstrDateTime)))                                                   \
    M(ATCGetDateTime, (FX_OUT(BStr, pbstrDateTime)))                                                 \
    M(ATCProfileSettingsControl, (FX_IN(Long, lCommand), FX_IN(Long, eIndex),                        \
                                  FX_INOUT(BStr, pbstrFullname)))                                    \
    M(ATCProfileSettingsControlDECT, (FX_IN(Long, eProfileType), FX_INOUT(Long, plIndex),            \
                                      FX_INOUT(Long, plVolume)))                                     \
    M(ATCGetCharacterSettingVelmy, (FX_OUT(Long, plCharset)))                                        \
    M(ATCGetNameOfVelmy, (FX_OUT(BStr, pName)))                                                      \
    M(ATCStopSoundFile7x, ())                                                                        \
    M(ATCPlaySoundFile7x, (FX_IN(Long, eIndex), FX_IN(Long, lVolume)))                               \
    M(ATCGetStandardFolder, (FX_IN(Long, enuFolder), FX_OUT(BStr, pName)))

// IKLVMMSPhoneServer: multimedia-message control, handed to the conversion server.
#define FX_METHODS_IKLVMMSPhoneServer(M)                                                             \
    M(PSMMSDelete, (FX_IN(Long, lMmsIndex)))                                                         \
    M(PSMMSSend, (FX_IN(Long, lMmsIndex)))                                                           \
    M(PSMMSBeginImport, ())                                                                          \
    M(PSMMSEndImport, ())                                                                            \
    M(PSMMSGetImportPath, (FX_OUT(BStr, pImportPath)))                                               \
    M(PSMMSBeginReading, ())                                                                         \
    M(PSMMSEndReading, ())                                                                           \
    M(PSMMSSetReadStatus, (FX_IN(Long, lMmsIndex), FX_IN(Bool, readStatus)))

// Sinks the clients implement.
#define FX_METHODS_IKLVPhoneNotifySink(M) M(OnMobileChange, (FX_IN(BStr, MobileInfo)))
// The argument list has its own parentheses so that it travels as the single macro argument ARGS,
// commas included. For this row FX_PURE_METHOD writes FX_PARAMS(FX_IN(BStr, path)); the form
// expands to one pair, FX_COUNT gives 1, and FX_PARAMS_1 takes the declaration out of the pair,
// which amounts to virtual HRESULT OnChange(const Bstr& path) = 0. A method with no arguments
// still needs the empty (). Interfaces.h defines FX_PARAMS and FX_NAMES for up to 7 arguments, so
// a longer row needs further steps there; the longest here has 6.
#define FX_METHODS_IKLVNotifySink(M) M(OnChange, (FX_IN(BStr, path)))

// The outside conversion server.
#define FX_METHODS_IConversionServer(M)                                                              \
    M(SetIATC, (FX_IN(Object, pIATC)))                                                               \
    M(SetIKLVVolume, (FX_IN(Object, pIKLVVolume)))                                                   \
    M(SetIIrmc, (FX_IN(Object, pIIrmc)))                                                             \
    M(SetIKLVMMSPhoneServer, (FX_IN(Object, pIKLVMMSPhoneServer)))

// The interfaces; the first thirteen are those of the server object, in its order.
#define FONEXOR_TYPELIB(I)                                                                           \
    I(IKLVGeneral, "EA836CFC-0329-46E2-B38A-88AE4B754046", FX_METHODS_IKLVGeneral, FX_SERVED)        \
    I(IPhoneServer, "BEEB43CD-9767-4FE2-9EF6-F9C75F45C04F", FX_METHODS_IPhoneServer, FX_SERVED)      \
    I(IKLVVolume, "3F5496A0-6912-4206-B11E-18337F990AE8", FX_METHODS_IKLVVolume, FX_SERVED)          \
    I(IIrmc, "A1A6D82A-26DC-4266-ADD7-99322245D31C", FX_METHODS_IIrmc, FX_SERVED)                    \
    I(IKLVPhonebook, "AA1DF1E3-F0A8-42EB-BB49-6DD6BDE7A553", FX_METHODS_IKLVPhonebook, FX_SERVED)    \
    I(IKLVRingingTone, "FE571767-2278-4B17-A667-DBDC7AE67CF8", FX_METHODS_IKLVRingingTone,           \
      FX_SERVED)                                                                                     \
    I(IKLVAppointment, "B3CE1C81-9FB9-4018-A734-7F556C09717C", FX_METHODS_IKLVAppointment,           \
      FX_SERVED)                                                                                     \
    I(IKLVSettings, "68F1E11D-2CCC-4B56-A8B7-E73739FB4757", FX_METHODS_IKLVSettings, FX_SERVED)      \
    I(IKLVBookmark, "6465F025-09D9-4608-BFF3-EBBEF8A5CFE1", FX_METHODS_IKLVBookmark, FX_SERVED)      \
    I(IDcoMSG, "0C650984-5A17-4524-9AEC-A66959E9BC5E", FX_METHODS_NONE, FX_RELAYED)                  \
    I(IDcoMMSCommunicator, "5D786675-7BDC-438B-8DDB-931DF828148E", FX_METHODS_NONE, FX_RELAYED)      \
    I(IKLVAB, "8124F54E-6DC0-46E3-B265-FB0C2A39FBA2", FX_METHODS_NONE, FX_RELAYED)                   \
    I(IAddressBook, "AB461CC5-11E0-4525-95FE-D5CDFA0E7BCF", FX_METHODS_NONE, FX_RELAYED)             \
    I(IATC, "4549DFE7-EC6D-4413-B104-9957D5438333", FX_METHODS_IATC, FX_SERVED)                      \
    I(IKLVMMSPhoneServer, "EF17AEE1-5D46-42DB-BE7C-8F9B57119473", FX_METHODS_IKLVMMSPhoneServer,     \
      FX_SERVED)                                                                                     \
    I(IKLVPhoneNotifySink, "B3454091-702E-4809-914B-5D9D89AE854A", FX_METHODS_IKLVPhoneNotifySink,   \
      FX_CALLED)                                                                                     \
    I(IKLVNotifySink, "CF2AA568-0C71-4D44-AEC5-8AEAF7B8BEBC", FX_METHODS_IKLVNotifySink, FX_CALLED)  \
    I(IConversionServer, "F4D4E1DB-D570-438E-9548-C4BD24CF1D12", FX_METHODS_IConversionServer,       \
      FX_CALLED)

// Class and library identifiers.
#define FONEXOR_CLSID_FONEXOR "D5140F64-D4A7-4848-BA47-54309FD6F45E"
// Text of LIBID_Fonexor(), the id of the library as a whole, not of a class that can be created.
// It goes through the same FX_DEFINE_CLSID as the class ids, as that macro only turns text into a
// Guid. No row of FONEXOR_TYPELIB refers to it: the rows carry interface ids, a third group with
// their own values.
#define FONEXOR_LIBID "4BF2B9DF-BE7A-4E2A-98A2-F0462B0CB201"
// Class id for CLSID_ConversionServer(). It names the class, while the iid in the
// IConversionServer row, which starts with F4D4E1DB, names the interface to ask an object for. The
// two are not interchangeable, and an outside component has to know the same values, so neither
// may be changed on one side alone.
#define FONEXOR_CLSID_CONVERSIONSERVER "07B0F513-9712-4998-97BE-5E4D79C79576"
// Read by CLSID_DcoMSG(). The ids in this header are written without braces and those in
// Stream.cpp with them; both go to Guid::FromString inside a constexpr initializer, so the text
// must be a literal that can be converted at compile time.
#define FONEXOR_CLSID_DCOMSG "807BF8AC-EC59-4A9E-9557-C25338233A8F"
// The accessor is CLSID_DcoMMSCommunicator(), a longer name than this macro's. The two meet in an
// FX_DEFINE_CLSID line of Interfaces.cpp, and the compiler would accept a mix-up there, as all
// these ids are the same kind of text.
#define FONEXOR_CLSID_DCOMMS "00670EA5-634F-4BAA-9B29-DDBB3B696F13"
// Read by CLSID_KLVAB(). The row with the matching name, IKLVAB, has an iid of its own starting
// with 8124F54E and no methods, so the tables record little more about it than the two ids.
#define FONEXOR_CLSID_KLVAB "6B40C75B-67CC-468D-908B-13BCE32664AF"
// Read by CLSID_AddressBook(). Together with the three ids before it, it matches by name the four
// rows marked FX_RELAYED. Nothing in the macros ties a class id to its row, so renaming an
// interface there raises no error here.
#define FONEXOR_CLSID_ADDRESSBOOK "4D95544A-F9FA-469E-A496-B75FC606ADE4"
// The server's own inner objects, created through the class registry by the server object.
#define FONEXOR_CLSID_CKLVGENERAL "9D49F17C-AA8A-47F2-876C-D355AAEB5214"
// Read by CLSID_KLVMobilePhone(). No interface row has a name to match, so, unlike
// FONEXOR_CLSID_CATC and IATC, this id cannot be paired with an interface from the names here.
#define FONEXOR_CLSID_KLVMOBILEPHONE "35A53E89-E6E4-41C6-82B7-B1B3D2D7F723"
// Read by CLSID_CIrmcMobilePhone(). The name stands close to FONEXOR_CLSID_KLVMOBILEPHONE, but the
// two ids are separate, and each id in this list has to stay unique for a lookup by class id to
// find the right class.
#define FONEXOR_CLSID_CIRMCMOBILEPHONE "DD446808-3933-479B-9FAD-C027707CDD26"
// Read by CLSID_CKLVBookmark(). The iid of IKLVBookmark starts with 6465F025 and is a different
// value: IKLVBookmark::IID() returns that one, and a lookup by class needs this one.
#define FONEXOR_CLSID_CKLVBOOKMARK "457CAF66-339D-4C76-A7AD-F818717FAF54"
// Read by CLSID_CATC(). The interfaces noted above as views onto IATC, such as IKLVPhonebook and
// IKLVSettings, have iids but no class id of their own name in this list.
#define FONEXOR_CLSID_CATC "4A794B05-D842-4F54-A275-A9177D709293"
// Read by CLSID_CKLVMMSPhoneServer(). A further class needs three entries that agree: its text
// here, the accessor's declaration in Interfaces.h and an FX_DEFINE_CLSID line in Interfaces.cpp.
// With the declaration but without the last one, the code compiles and then fails to link where
// the accessor is used.
#define FONEXOR_CLSID_CKLVMMSPHONESERVER "7B6501DA-31E0-42E2-A608-7C3A467F81D0"
