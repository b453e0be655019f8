// The browser terminal: an xterm.js terminal fitted to the window, talking to the game server
// over a WebSocket on the page's own origin. The server sends a challenge; the page answers
// with its size and, when WebCrypto and storage allow, its Ed25519 public key and the
// challenge's signature. Then binary messages: key bytes (kind 0) and window sizes (kind 1,
// columns and rows as 16-bit big-endian) go up, screen bytes come down.
'use strict';

(function () {
  const KEY_STORE = 'umbervault-identity';
  const SIGNED_PREFIX = 'umbervault web login\n';
  const KIND_INPUT = 0;
  const KIND_RESIZE = 1;

  const term = new Terminal({ cursorBlink: false, fontFamily: 'monospace', fontSize: 15, scrollback: 0 });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open(document.getElementById('terminal'));
  fit.fit();
  window.umbervaultTerminal = term;  // read by the end-to-end test
  const closed = document.getElementById('closed');
  const encoder = new TextEncoder();
  let socket = null;
  let ready = false;  // the hello went out: key bytes and sizes may follow

  function toBase64(bytes) {
    let text = '';
    for (const b of new Uint8Array(bytes)) text += String.fromCharCode(b);
    return btoa(text);
  }
  function fromBase64(text) {
    return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  }

  // The stored key pair, or a new one stored now; null when the browser cannot keep one.
  async function identity() {
    try {
      if (!window.crypto || !crypto.subtle || !window.localStorage) return null;
      const saved = localStorage.getItem(KEY_STORE);
      if (saved) {
        const { privateJwk, publicRaw } = JSON.parse(saved);
        const privateKey = await crypto.subtle.importKey('jwk', privateJwk, { name: 'Ed25519' }, false, ['sign']);
        return { privateKey, publicRaw: fromBase64(publicRaw) };
      }
      const pair = await crypto.subtle.generateKey({ name: 'Ed25519' }, true, ['sign', 'verify']);
      const privateJwk = await crypto.subtle.exportKey('jwk', pair.privateKey);
      const publicRaw = new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey));
      localStorage.setItem(KEY_STORE, JSON.stringify({ privateJwk, publicRaw: toBase64(publicRaw) }));
      if (!localStorage.getItem(KEY_STORE)) return null;
      return { privateKey: pair.privateKey, publicRaw };
    } catch (e) {
      return null;  // no Ed25519 or no storage: play without a key
    }
  }

  async function answer(challenge) {
    const hello = { cols: term.cols, rows: term.rows };
    const id = await identity();
    if (id) {
      try {
        const prefix = encoder.encode(SIGNED_PREFIX);
        const message = new Uint8Array(prefix.length + challenge.length);
        message.set(prefix);
        message.set(challenge, prefix.length);
        const signature = await crypto.subtle.sign({ name: 'Ed25519' }, id.privateKey, message);
        hello.key = toBase64(id.publicRaw);
        hello.signature = toBase64(signature);
      } catch (e) {
        // signing failed: the empty fingerprint
      }
    }
    return JSON.stringify(hello);
  }

  function send(kind, payload) {
    if (!ready || !socket || socket.readyState !== WebSocket.OPEN) return;
    const message = new Uint8Array(1 + payload.length);
    message[0] = kind;
    message.set(payload, 1);
    socket.send(message);
  }

  function sendSize() {
    const c = term.cols, r = term.rows;
    send(KIND_RESIZE, new Uint8Array([c >> 8, c & 255, r >> 8, r & 255]));
  }

  function connect() {
    closed.hidden = true;
    term.reset();
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const path = location.pathname === '/watch' ? '/socket/watch' : '/socket';
    ready = false;
    socket = new WebSocket(scheme + '//' + location.host + path);
    socket.binaryType = 'arraybuffer';
    let started = false;
    socket.onmessage = async (event) => {
      if (!started && typeof event.data === 'string') {
        started = true;
        const { challenge } = JSON.parse(event.data);
        const hello = await answer(fromBase64(challenge));
        if (socket.readyState !== WebSocket.OPEN) return;
        socket.send(hello);
        ready = true;
        return;
      }
      if (event.data instanceof ArrayBuffer) term.write(new Uint8Array(event.data));
    };
    socket.onclose = () => {
      ready = false;
      closed.hidden = false;
      fit.fit();
    };
  }

  term.onData((data) => send(KIND_INPUT, encoder.encode(data)));
  term.onBinary((data) => send(KIND_INPUT, Uint8Array.from(data, (c) => c.charCodeAt(0) & 255)));
  term.onResize(() => sendSize());
  window.addEventListener('resize', () => fit.fit());
  document.getElementById('reconnect').addEventListener('click', () => {
    connect();
    term.focus();
  });
  connect();
  term.focus();
})();
