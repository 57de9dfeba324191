// Feeds the agenda and the notes that wait for their summary from the
// platform's pages, which are signed in as the member. Runs at the start of
// every page of the main window; does nothing off the platform's origin.
(function () {
  "use strict";
  var PLATFORM_ORIGIN = __VELMOR_PLATFORM_ORIGIN__;
  if (location.origin !== PLATFORM_ORIGIN) return;

  function bridge() {
    var api = window.__VELMOR__;
    return api && typeof api.invoke === "function" ? api : null;
  }

  async function json(response) {
    return response.ok ? response.json() : null;
  }

  async function pullAgenda() {
    var api = bridge();
    if (!api) return;
    try {
      var d = await json(
        await fetch("/desktop/agenda/", {
          credentials: "same-origin",
          headers: { Accept: "application/json" },
        })
      );
      if (!d) return;
      await api.invoke("app_set_agenda", { events: d.events || [], calendars: d.calendars || 0 });
    } catch (e) {}
  }

  async function checkNotes() {
    var api = bridge();
    if (!api) return;
    try {
      var ids = await api.invoke("app_pending_notes");
      if (!Array.isArray(ids) || ids.length === 0) return;
      var d = await json(
        await fetch("/desktop/notes/?ids=" + encodeURIComponent(ids.join(",")), {
          credentials: "same-origin",
        })
      );
      var notes = (d && d.notes) || [];
      for (var i = 0; i < notes.length; i++) {
        var n = notes[i];
        if (!n || n.ready !== true) continue;
        await api
          .invoke("app_note_ready", { id: n.id, title: n.title, path: n.url })
          .catch(function () {});
      }
    } catch (e) {}
  }

  window.addEventListener("load", function () {
    pullAgenda();
    setInterval(pullAgenda, 5 * 60 * 1000);
  });
  setInterval(checkNotes, 30 * 1000);
})();
