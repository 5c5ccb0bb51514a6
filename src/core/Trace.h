#pragma once
// Entry and exit lines the way every class writes them:
//
//   FX_ENTRY(MainTrace(), "CSerialPort::ResetPort(BaudRate:%d)", baud);
//       -> "--> CSerialPort::ResetPort(BaudRate:115200)"
//   return FX_RETURN_CODE(MainTrace(), "CSerialPort::Open", hr);
//       -> "<- CSerialPort::Open RETURN(0x8004b016 - KLV_E_TIMEOUT) - CSerialPort.cpp(88)"
//
// The method text is a literal; arguments follow printf rules (outside text goes through
// "%s"). The FX_RETURN_* macros write the line and yield the value, so they fit in a return
// statement. The *2 forms write the same line to two traces (main and interface, main and I/O).

#include "core/CHLXTrace.h"

namespace fonexor::trace_detail {

template <class T>
inline T ReturnCode(CHLXTrace& t, const char* exitText, T hr, const char* file, int line) {
    t.TraceReturnCode(exitText, static_cast<HRESULT>(hr), file, line, true);
    return hr;
}
template <class T>
inline T ReturnCode2(CHLXTrace& a, CHLXTrace& b, const char* exitText, T hr, const char* file,
                     int line) {
    a.TraceReturnCode(exitText, static_cast<HRESULT>(hr), file, line, true);
    b.TraceReturnCode(exitText, static_cast<HRESULT>(hr), file, line, true);
    return hr;
}
template <class T>
inline T ReturnInt(CHLXTrace& t, const char* exitText, T v, const char* file, int line) {
    t.TraceReturnInt(exitText, static_cast<int32_t>(v), file, line, true);
    return v;
}
inline bool ReturnBool(CHLXTrace& t, const char* exitText, bool v, const char* file, int line) {
    t.TraceReturnText(exitText, v ? "TRUE" : "FALSE", file, line);
    return v;
}

}  // namespace fonexor::trace_detail

#define FX_TRACE(traceObj, ...) (traceObj).Trace(9, __VA_ARGS__)

#define FX_ENTRY(traceObj, methodFmt, ...) (traceObj).Trace(9, "--> " methodFmt, ##__VA_ARGS__)
#define FX_ENTRY2(traceA, traceB, methodFmt, ...)           \
    do {                                                    \
        (traceA).Trace(9, "--> " methodFmt, ##__VA_ARGS__); \
        (traceB).Trace(9, "--> " methodFmt, ##__VA_ARGS__); \
    } while (0)

// Exit line with the method's own return text: FX_EXIT(t, "CSerialPort::ClearPort RETURN(TRUE)")
#define FX_EXIT(traceObj, methodText) (traceObj).TraceExit("<- " methodText, __FILE__, __LINE__)

#define FX_RETURN_CODE(traceObj, method, hr) \
    ::fonexor::trace_detail::ReturnCode((traceObj), "<- " method, (hr), __FILE__, __LINE__)
#define FX_RETURN_CODE2(traceA, traceB, method, hr) \
    ::fonexor::trace_detail::ReturnCode2((traceA), (traceB), "<- " method, (hr), __FILE__, __LINE__)
#define FX_RETURN_INT(traceObj, method, v) \
    ::fonexor::trace_detail::ReturnInt((traceObj), "<- " method, (v), __FILE__, __LINE__)
#define FX_RETURN_BOOL(traceObj, method, v) \
    ::fonexor::trace_detail::ReturnBool((traceObj), "<- " method, (v), __FILE__, __LINE__)

// The other exit forms, called directly with file and line:
#define FX_HERE __FILE__, __LINE__
// e.g. MainTrace().TraceReturnCodeValue("<- CATC::ATCGetBattery", hr, level, FX_HERE);
