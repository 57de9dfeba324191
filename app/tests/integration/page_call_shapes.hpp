// Page calls whose arguments come close to 1 MiB of JSON in the shapes that
// cost a reader most, and commands that treat their arguments in different
// ways: shared by the tests and the benchmark of the event loop's gaps.
#pragma once

#include <string>

namespace velmor::app::testing {

struct PageCallShape {
  const char* name;
  const char* value;  // a page script expression that builds the value
};

inline constexpr PageCallShape kPageCallShapes[] = {
    {"object_95k_keys",
     "(() => { const o = {}; for (let i = 0; i < 95000; i++) o['k' + i] = 0; return o; })()"},
    {"array_500k_zeros", "new Array(500000).fill(0)"},
    {"4000_arrays_127_deep",
     "(() => { const a = []; for (let i = 0; i < 4000; i++) { let v = []; "
     "for (let d = 1; d < 126; d++) v = [v]; a.push(v); } return a; })()"},
    {"array_330k_empty_objects",
     "(() => { const a = []; for (let i = 0; i < 330000; i++) a.push({}); return a; })()"},
    {"string_1MB", "'x'.repeat(1000000)"},
};

// app_info reads no argument, desktop_settings_set takes "value" as any JSON
// value, app_set_agenda decodes "events" as records, and plugin:event|emit
// hands "payload" to the event's listeners (none here).
struct PageCallUse {
  const char* command;
  const char* arguments;  // a page script expression with `V` for the value
};

inline constexpr PageCallUse kPageCallUses[] = {
    {"app_info", "V"},
    {"desktop_settings_set", "{key: 'no_such_setting', value: V}"},
    {"app_set_agenda", "{events: V, calendars: 0}"},
    {"plugin:event|emit", "{event: 'nobody-listens', payload: V}"},
};

// The body of an async page function that builds the arguments, checks that
// their JSON text stays under 1 MiB, waits a moment (so that building them
// is over) and makes the call; it returns true once the call is answered,
// whether with a value or an error text.
inline std::string page_call_script(const PageCallShape& shape, const PageCallUse& use) {
  std::string arguments = use.arguments;
  arguments.replace(arguments.find('V'), 1, shape.value);
  return "const args = " + arguments +
         ";\n"
         "const size = JSON.stringify(args).length;\n"
         "if (size >= 1024 * 1024) return 'arguments of ' + size + ' bytes';\n"
         "await new Promise(r => setTimeout(r, 50));\n"
         "try { await window.__VELMOR__.invoke('" +
         std::string(use.command) + "', args); } catch (e) {}\nreturn true;";
}

// The body of an async page function that listens to an event and emits it
// `copies` times at once with the value as the payload, between two small
// ones; it returns true once the page heard them all in the order emitted,
// each value whole.
inline std::string listening_page_script(const PageCallShape& shape, int copies = 1) {
  return "const value = " + std::string(shape.value) +
         ";\n"
         "const size = JSON.stringify({event: 'heard-here', payload: value}).length;\n"
         "if (size >= 1024 * 1024) return 'arguments of ' + size + ' bytes';\n"
         "const copies = " +
         std::to_string(copies) +
         ";\n"
         "const heard = [];\n"
         "const stop = await window.__VELMOR__.event.listen('heard-here', e => "
         "heard.push(e.payload));\n"
         "await new Promise(r => setTimeout(r, 50));\n"
         "const emit = p => window.__VELMOR__.event.emit('heard-here', p);\n"
         "const emitted = [emit('before')];\n"
         "for (let i = 0; i < copies; i++) emitted.push(emit(value));\n"
         "emitted.push(emit('after'));\n"
         "await Promise.all(emitted);\n"
         "await stop();\n"
         "const last = heard[heard.length - 1];\n"
         "if (heard.length !== copies + 2 || heard[0] !== 'before' || last !== 'after') {\n"
         "  return 'heard ' + heard.length + ' events, the last ' + last;\n"
         "}\n"
         "const text = JSON.stringify(value);\n"
         "return heard.slice(1, copies + 1).every(p => JSON.stringify(p) === text);";
}

// The body of an async page function that makes `calls` calls of app_info
// at once, each with 1,000,000 bytes of JSON text as its arguments, and
// returns true once all are answered in the order made. `accented` fills
// them with "é" (two bytes each), which the program takes longest to copy
// out of the script engine, byte for byte.
inline std::string burst_script(int calls, bool accented = false) {
  const std::string text =
      accented ? "'\\u00e9'.repeat((1000000 - 12) / 2)" : "'x'.repeat(1000000 - 12)";
  return "const args = {value: " + text +
         "};\n"
         "if (new TextEncoder().encode(JSON.stringify(args)).length !== 1000000) {\n"
         "  return 'arguments of another size';\n"
         "}\n"
         "await new Promise(r => setTimeout(r, 50));\n"
         "const order = [];\n"
         "const calls = [];\n"
         "for (let i = 0; i < " +
         std::to_string(calls) +
         "; i++) {\n"
         "  calls.push(window.__VELMOR__.invoke('app_info', args).then(() => order.push(i)));\n"
         "}\n"
         "await Promise.all(calls);\n"
         "return order.every((n, i) => n === i) ? true : 'answered out of order';";
}

}  // namespace velmor::app::testing
