// The page around the browser client: turns the URL into the client's
// arguments, routes its output to the console, shows notices, unlocks
// sound and goes full screen on the first touch, and says when the tab
// hides. Loaded before quillmarch.js.
//
// URL options (for players and for tests):
//   #CODE        join room CODE at once (the invitation link)
//   ?name=NAME   display name for this visit
//   ?seed=N      seed the game's random source
//   ?touch=1|0   force the touch controls on or off (default: on with a touch screen)
//   ?no-ads=1    no adverts
//   ?offline=1   play in the page against bots, without the server
//   ?log-ui=1    log where each control settles (CSS pixels of the page)
//   ?log-frames=1  log the frame rate and CPU time per frame every 5 s
//   ?server=URL  another WebSocket address, on this page's host only
'use strict';

(function () {
  // The room server's WebSocket path beside the page (kWebSocketPath in
  // platform/multiplayer/WebSocketFrame.h).
  var kWebSocketPath = '/ws';
  var kNoticeMs = 6000;

  var params = new URLSearchParams(window.location.search);
  var statusEl = document.getElementById('status');
  var noticeEl = document.getElementById('notice');
  var canvas = document.getElementById('canvas');
  var noticeTimer = 0;

  function log(line) { console.log(line); }

  function touchScreen() {
    if (window.matchMedia && window.matchMedia('(pointer: coarse)').matches) return true;
    return (navigator.maxTouchPoints || 0) > 0 && !(window.matchMedia && window.matchMedia('(pointer: fine)').matches);
  }

  function notice(text) {
    noticeEl.textContent = text;
    noticeEl.classList.add('shown');
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(function () { noticeEl.classList.remove('shown'); }, kNoticeMs);
  }

  function serverUrl() {
    var scheme = window.location.protocol === 'https:' ? 'wss://' : 'ws://';
    var fallback = window.location.host ? scheme + window.location.host + kWebSocketPath : '';
    var asked = params.get('server');
    if (!asked) return fallback;
    // A link must not send players to somebody else's server.
    try {
      var u = new URL(asked);
      if ((u.protocol === 'ws:' || u.protocol === 'wss:') && u.hostname === window.location.hostname) return u.href;
    } catch (e) {
    }
    log('page: ignoring ?server=' + asked + ' (only a ws:// or wss:// address on this host is taken)');
    return fallback;
  }

  function argumentsFromUrl() {
    var args = [];
    if (params.get('offline') === '1' || window.location.protocol === 'file:') {
      args.push('--offline');
    } else {
      var url = serverUrl();
      if (url) args.push('--server-url', url);
    }
    var name = params.get('name');
    if (name) args.push('--name', name.slice(0, 64));
    var seed = params.get('seed');
    if (seed && /^[0-9]{1,10}$/.test(seed)) args.push('--seed', seed);
    var touch = params.get('touch');
    if (touch === '1' || touch === '0') args.push(touch === '1' ? '--touch' : '--no-touch');
    if (params.get('no-ads') === '1') args.push('--no-ads');
    if (params.get('log-ui') === '1') args.push('--log-ui');
    if (params.get('log-frames') === '1') args.push('--log-frames');
    var code = '';
    try {
      code = decodeURIComponent(window.location.hash.replace(/^#/, '')).trim().toUpperCase();
    } catch (e) {
      code = window.location.hash;
    }
    if (/^[A-Z0-9]{1,16}$/.test(code)) args.push('--join', code);
    else if (code) log('page: "' + code + '" is no room code; showing the menu');
    args.push('--width', String(Math.max(160, Math.round(window.innerWidth))),
              '--height', String(Math.max(120, Math.round(window.innerHeight))));
    return args;
  }

  // Browsers start sound suspended until the player touches the page:
  // every audio context made is resumed on the first touch, click or key.
  var audioContexts = [];
  ['AudioContext', 'webkitAudioContext'].forEach(function (name) {
    var Original = window[name];
    if (!Original) return;
    var Wrapped = function (opts) {
      var ctx = opts === undefined ? new Original() : new Original(opts);
      audioContexts.push(ctx);
      return ctx;
    };
    Wrapped.prototype = Original.prototype;
    window[name] = Wrapped;
  });

  var unlocked = false, wentFullScreen = false;
  function firstGesture(e) {
    if (!unlocked) {
      unlocked = true;
      audioContexts.forEach(function (ctx) { if (ctx.state !== 'running' && ctx.resume) ctx.resume(); });
      setTimeout(function () {
        if (!audioContexts.length) return;
        var on = audioContexts.every(function (ctx) { return ctx.state === 'running'; });
        log(on ? 'page: sound on' : 'page: the browser keeps the sound off');
      }, 300);
    } else {
      audioContexts.forEach(function (ctx) { if (ctx.state === 'suspended' && ctx.resume) ctx.resume(); });
    }
    // Phones play full screen; a desktop click does not take the screen.
    var isTouch = e.pointerType === 'touch' || e.type === 'touchend';
    if (isTouch && !wentFullScreen) {
      wentFullScreen = true;
      var el = document.documentElement;
      var request = el.requestFullscreen || el.webkitRequestFullscreen;
      if (request && !document.fullscreenElement) {
        try {
          var p = request.call(el, {navigationUI: 'hide'});
          if (p && p.catch) p.catch(function () {});
        } catch (err) {
        }
      }
    }
  }
  ['pointerup', 'touchend', 'keydown', 'mousedown'].forEach(function (t) {
    window.addEventListener(t, firstGesture, {capture: true, passive: true});
  });
  // No page zoom or scroll from the game's gestures.
  ['gesturestart', 'gesturechange', 'dblclick'].forEach(function (t) {
    document.addEventListener(t, function (e) { e.preventDefault(); }, {passive: false});
  });
  document.addEventListener('touchmove', function (e) { e.preventDefault(); }, {passive: false});

  // The game asks once a frame whether the tab was hidden since the last.
  var wasHidden = false;
  document.addEventListener('visibilitychange', function () {
    if (document.hidden) wasHidden = true;
    log(document.hidden ? 'page: hidden; the game pauses' : 'page: shown again');
  });
  function takeHidden() {
    var h = wasHidden || document.hidden;
    wasHidden = false;
    return h;
  }

  // A phone's keyboard comes up for a focused text field only: while the
  // game takes text on a touch screen, a hidden field of the page has the
  // focus and hands on what is typed (the game's own keys arrive as ever).
  // It keeps one character so that Backspace always has one to delete.
  var kKeep = ' ';
  var textEl = document.createElement('input');
  textEl.type = 'text';
  textEl.setAttribute('autocomplete', 'off');
  textEl.setAttribute('autocorrect', 'off');
  textEl.setAttribute('autocapitalize', 'off');
  textEl.setAttribute('spellcheck', 'false');
  textEl.setAttribute('aria-hidden', 'true');
  textEl.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0;border:0;padding:0;' +
                         'font-size:16px;pointer-events:none;';
  document.body.appendChild(textEl);
  var keyTyped = false;  // a real key went to the game already
  textEl.addEventListener('keydown', function (e) {
    keyTyped = e.key && e.key.length === 1 && e.keyCode !== 229;
  });
  textEl.addEventListener('input', function () {
    var v = textEl.value;
    if (v.length < kKeep.length) {
      if (window.Module && Module._qm_web_backspace) Module._qm_web_backspace();
    } else if (v.length > kKeep.length && !keyTyped && window.Module && Module.ccall) {
      Module.ccall('qm_web_text', null, ['string'], [v.slice(kKeep.length)]);
    }
    keyTyped = false;
    textEl.value = kKeep;
  });
  var wantText = false;
  function textInput(on) {
    wantText = on && touchScreen();
    if (wantText) {
      textEl.value = kKeep;
      textEl.focus({preventScroll: true});
    } else if (document.activeElement === textEl) {
      textEl.blur();
      canvas.focus();
    }
  }
  // A tap takes the focus back to the canvas; while the game still takes
  // text, the field gets it again, inside the tap (some browsers raise the
  // keyboard only then).
  window.addEventListener('touchend', function () {
    if (wantText && document.activeElement !== textEl) {
      textEl.value = kKeep;
      textEl.focus({preventScroll: true});
    }
  }, {passive: true});

  window.QuillmarchPage = {notice: notice, touchScreen: touchScreen, takeHidden: takeHidden, textInput: textInput};

  if (typeof WebAssembly !== 'object') {
    statusEl.textContent = 'This browser cannot run the game (no WebAssembly).';
    return;
  }

  var args = argumentsFromUrl();
  log('page: starting with ' + JSON.stringify(args));
  window.Module = {
    canvas: canvas,
    arguments: args,
    print: function (text) { console.log(text); },
    printErr: function (text) { console.log(text); },
    setStatus: function (text) {
      if (text) statusEl.textContent = text;
    },
    monitorRunDependencies: function (left) {
      if (left > 0) statusEl.textContent = 'Loading Quillmarch…';
    },
    onRuntimeInitialized: function () {
      statusEl.textContent = '';
      canvas.focus();
    },
    onAbort: function (what) {
      statusEl.textContent = 'The game stopped: ' + what;
      log('page: the game stopped: ' + what);
    },
  };
})();
