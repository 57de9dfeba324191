// Gives a member who lands on a failed page of the platform a way out: the
// main window has no address bar and no buttons. Runs in the top-level
// document of every page of the main window, before the page's own scripts.
(function () {
  'use strict';
  if (!String(location.protocol).startsWith('http')) return;

  var TEXTS = {
    en: ['This page could not be loaded.', 'Reload', 'Go Back', 'Home'],
    vi: ['Không thể tải trang này.', 'Tải lại', 'Quay lại', 'Trang chủ'],
    ja: ['ページを読み込めませんでした。', '再読み込み', '戻る', 'ホーム'],
    ko: ['페이지를 로드할 수 없습니다.', '새로고침', '뒤로 가기', '홈'],
    zh: ['无法加载此页面。', '重新加载', '返回', '主页']
  };

  var STYLE =
    '.bar{display:flex;flex-wrap:nowrap;white-space:nowrap;align-items:center;gap:8px;' +
    'padding:8px 8px 8px 16px;border-radius:999px;background:#211d17;color:#f4f1ec;' +
    'border:1px solid rgba(244,241,236,.16);' +
    'font:13px/1.2 system-ui,-apple-system,"Segoe UI",Cantarell,"Noto Sans",sans-serif;' +
    'box-shadow:0 18px 50px -16px rgba(0,0,0,.55),0 2px 8px rgba(0,0,0,.3)}' +
    '.msg{font-weight:600;margin-right:6px}' +
    'button{font:inherit;font-weight:600;cursor:pointer;border-radius:999px;padding:7px 14px;' +
    'border:1px solid rgba(244,241,236,.18);background:transparent;color:#f4f1ec;margin:0}' +
    'button:hover{background:rgba(244,241,236,.1)}' +
    'button.primary{background:#F5C463;border-color:#F5C463;color:#2a1f06}' +
    'button.primary:hover{background:#E2A03F}';

  function language() {
    var chosen = window.__VELMOR_LANG__;
    if (typeof chosen !== 'string' || chosen === '') chosen = navigator.language || 'en';
    var code = String(chosen).slice(0, 2);
    return Object.prototype.hasOwnProperty.call(TEXTS, code) ? code : 'en';
  }

  function isErrorPage() {
    var root = document.documentElement;
    if (root && root.hasAttribute('data-velmor-error')) return true;
    var robots = document.querySelector('meta[name="robots"][content="NONE,NOARCHIVE"]');
    return !!robots && !!document.getElementById('summary');
  }

  function home() {
    location.assign(location.origin + '/');
  }

  function show() {
    var root = document.documentElement;
    if (!root || !isErrorPage() || document.getElementById('velmor-error-bar')) return;
    var texts = TEXTS[language()];

    var host = document.createElement('div');
    host.id = 'velmor-error-bar';
    host.style.cssText =
      'position:fixed!important;left:50%!important;bottom:20px!important;' +
      'transform:translateX(-50%)!important;z-index:2147483647!important;' +
      'margin:0!important;padding:0!important;display:block!important';
    var shadow = host.attachShadow({ mode: 'open' });

    var style = document.createElement('style');
    style.textContent = STYLE;
    var bar = document.createElement('div');
    bar.className = 'bar';
    bar.setAttribute('role', 'alert');
    var message = document.createElement('span');
    message.className = 'msg';
    message.textContent = texts[0];
    bar.appendChild(message);
    [['reload', texts[1], 'primary'], ['back', texts[2], ''], ['home', texts[3], '']].forEach(
      function (b) {
        var button = document.createElement('button');
        button.type = 'button';
        button.setAttribute('data-action', b[0]);
        if (b[2]) button.className = b[2];
        button.textContent = b[1];
        bar.appendChild(button);
      }
    );
    shadow.appendChild(style);
    shadow.appendChild(bar);

    shadow.addEventListener('click', function (event) {
      var target = event.target;
      var button = target && target.closest ? target.closest('[data-action]') : null;
      if (!button) return;
      var action = button.getAttribute('data-action');
      if (action === 'reload') location.reload();
      else if (action === 'back' && history.length > 1) history.back();
      else if (action === 'back' || action === 'home') home();
    });

    root.appendChild(host);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', show, { once: true });
  } else {
    show();
  }
})();
