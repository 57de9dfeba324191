// Page-side wrapper of one plug-in: a global object whose methods invoke the
// plug-in's commands through the framework's page API, as
// "plugin:<name>|<command>" with one argument object. The program calls this
// expression with the plug-in's name, the global's name and its commands.
(function (plugin, globalName, commands) {
  'use strict';
  var core = window.__VELMOR__;
  if (!core || typeof core.invoke !== 'function' || globalName in window) return;
  var api = {};
  commands.forEach(function (command) {
    var method = command.replace(/_([a-z])/g, function (_, c) {
      return c.toUpperCase();
    });
    api[method] = function (args) {
      return core.invoke('plugin:' + plugin + '|' + command, args === undefined ? {} : args);
    };
  });
  Object.defineProperty(window, globalName, { value: Object.freeze(api) });
})
