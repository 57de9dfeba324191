// The bridge between the page API and the program.
//
// Runs at document start in the top frame only, in a script world of its own:
// the page's scripts and its frames share the document with it but none of
// its variables, and the message handlers it posts to exist in this world
// alone, so no other script can send the program anything. It asks the
// program for this page's invoke key once; the program hands it only to a
// page that its authority admits. Calls of the page API arrive as events and
// leave with the key in front; a page without a key has its calls refused.
(function () {
  "use strict";
  const CALL_EVENT = "__velmor_call__";
  const REFUSED_EVENT = "__velmor_refused__";
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.velmor || !handlers.velmorKey) return;
  const port = handlers.velmor;
  const post = port.postMessage.bind(port);

  let key; // undefined until the program answered; then the key, or null
  let waiting = [];

  function refuse(call) {
    window.dispatchEvent(new CustomEvent(REFUSED_EVENT, { detail: call }));
  }
  function send(call) {
    if (key) post(key + "\n" + call);
    else refuse(call);
  }
  function keyed(answer) {
    key = typeof answer === "string" && answer !== "" ? answer : null;
    const calls = waiting;
    waiting = null;
    for (const call of calls) send(call);
  }

  window.addEventListener(
    CALL_EVENT,
    function (e) {
      if (typeof e.detail !== "string") return;
      e.preventDefault();
      if (waiting) waiting.push(e.detail);
      else send(e.detail);
    },
    true
  );
  handlers.velmorKey.postMessage("").then(keyed, function () {
    keyed(null);
  });
})();
