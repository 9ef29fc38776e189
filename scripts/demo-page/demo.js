// The demo page: what a page of the service's callers does, over the mw websocket.
// Frames are "1|Method|{json}" both ways; the service answers one call at a time, in order,
// and pushes events as "2|name|{json}".
'use strict';

const WS_URL = 'ws://127.0.0.1:18210/middleware';
const STATUS_URL = 'http://127.0.0.1:18215/get_mw_status';
const SM2_ID = '1234567812345678';  // the default SM2 signer identity

const $ = (id) => document.getElementById(id);
let ws = null;
const pending = [];  // calls waiting for their reply, oldest first
let certs = [];
// A login failure on the page, with the wrong PIN left in its field: {sn, logged in then}.
let failedLogin = null;

function connect() {
  $('ws-state').textContent = 'connecting…';
  $('ws-state').className = '';
  ws = new WebSocket(WS_URL);
  ws.onopen = () => {
    $('ws-state').textContent = 'connected';
    $('ws-state').className = 'ok';
    refresh();
  };
  ws.onclose = () => {
    $('ws-state').textContent = 'not connected (is mwservice running?), retrying…';
    $('ws-state').className = 'bad';
    while (pending.length) pending.shift().reject(new Error('connection closed'));
    setTimeout(connect, 2000);
  };
  ws.onmessage = (e) => onFrame(e.data);
}

function onFrame(frame) {
  const first = frame.indexOf('|');
  const second = frame.indexOf('|', first + 1);
  if (first < 0 || second < 0) return;
  const kind = frame.slice(0, first);
  const name = frame.slice(first + 1, second);
  const body = frame.slice(second + 1);
  if (kind === '2') return onEvent(name, body);
  if (kind !== '1') return;
  const i = pending.findIndex((p) => p.name === name);
  if (i < 0) return;
  const [p] = pending.splice(i, 1);
  try {
    p.resolve(JSON.parse(body));
  } catch (err) {
    p.reject(err);
  }
}

// Calls a method; resolves with its reply, rejects with the service's message on ret != 0.
function call(name, param) {
  return new Promise((resolve, reject) => {
    if (!ws || ws.readyState !== WebSocket.OPEN) return reject(new Error('not connected'));
    pending.push({name, reject, resolve: (r) => {
      if (r.ret === 0) return resolve(r);
      const code = '0x' + (r.ret >>> 0).toString(16).toUpperCase();
      reject(new Error((r.msg || 'error') + ' (ret ' + code + ')'));
    }});
    ws.send('1|' + name + '|' + JSON.stringify(param || {}));
  });
}

function cell(row, text, cls) {
  const td = row.insertCell();
  td.textContent = text;
  if (cls) td.className = cls;
  return td;
}

function fillTable(body, items, columns, emptyText) {
  body.textContent = '';
  if (!items.length) {
    cell(body.insertRow(), emptyText, 'empty').colSpan = columns;
    return;
  }
  return items.map(() => body.insertRow());
}

async function refreshStatus() {
  const state = $('http-state');
  try {
    const r = await (await fetch(STATUS_URL)).json();
    state.textContent = r.ret === 0 ? 'ok' : 'failed: ' + r.msg;
    state.className = r.ret === 0 ? 'ok' : 'bad';
  } catch (err) {
    state.textContent = 'not reached (' + err.message + ')';
    state.className = 'bad';
  }
}

async function refreshDevices() {
  const r = await call('GetDevices');
  const rows = fillTable($('devices'), r.devices, 2, 'no key plugged in');
  (rows || []).forEach((row, i) => {
    cell(row, r.devices[i].deviceId);
    cell(row, r.devices[i].deviceName);
  });
}

function fillSelect(select, list) {
  const before = select.value;
  select.textContent = '';
  for (const c of list) {
    const o = document.createElement('option');
    o.value = c.sn;
    o.textContent = c.subject.cn + ' (' + c.alg.toUpperCase() + ', ' + c.certType + ')';
    select.appendChild(o);
  }
  if (list.some((c) => c.sn === before)) select.value = before;
}

async function refreshCerts() {
  const r = await call('GetCerts', {certType: 'all'});
  certs = r.certs;
  const rows = fillTable($('certs'), certs, 6, 'no certificate');
  (rows || []).forEach((row, i) => {
    const c = certs[i];
    cell(row, c.subject.cn);
    cell(row, c.certType);
    cell(row, c.alg.toUpperCase());
    cell(row, c.sn);
    cell(row, c.notAfter);
    cell(row, c.isAppLogined ? 'yes' : 'no', c.isAppLogined ? 'ok' : '');
  });
  fillSelect($('login-cert'), certs);
  fillSelect($('sign-cert'), certs.filter((c) => c.certType.split(',').includes('sign')));
  forgetFailedLogin();
}

// Once the key of a failed login is logged in after all (by a later login, or by the PIN
// dialog of a signature), its failure and the wrong PIN go from the page.
function forgetFailedLogin() {
  const c = failedLogin && certs.find((x) => x.sn === failedLogin.sn);
  if (!c) return;
  if (c.isAppLogined && failedLogin.logged === false) {
    failedLogin = null;
    $('pin').value = '';
    $('login-result').textContent = '';
    $('login-result').className = 'row';
    return;
  }
  failedLogin.logged = c.isAppLogined;
}

async function refresh() {
  refreshStatus();
  try {
    await refreshDevices();
    await refreshCerts();
  } catch (err) {
    show($('login-result'), 'Listing failed: ' + err.message, false);
  }
}

function show(el, text, ok) {
  el.textContent = text;
  el.className = 'row ' + (ok ? 'ok' : 'bad');
}

// " 9 tries left." for the key of the certificate after a PIN failure; nothing for other
// failures or when it cannot be read.
async function triesLeft(sn, err) {
  if (!/密码/.test(err.message)) return '';
  try {
    const r = await call('GetPasswordInfo', {sn});
    const n = r.info.remainRetryCount;
    if (n === 0) return ' No tries left: the PIN is locked.';
    return ' ' + n + (n === 1 ? ' try' : ' tries') + ' left.';
  } catch (err) {
    return '';
  }
}

async function login() {
  const out = $('login-result');
  const sn = $('login-cert').value;
  out.textContent = 'logging in…';
  out.className = 'row';
  try {
    await call('Login', {sn, password: $('pin').value});
    $('pin').value = '';
    failedLogin = null;
    show(out, 'Logged in.', true);
  } catch (err) {
    show(out, 'Login failed: ' + err.message + '.' + await triesLeft(sn, err), false);
    failedLogin = {sn, logged: null};
  }
  await refreshCerts().catch(() => {});
}

// A shell word in single quotes.
const quote = (s) => "'" + s.replace(/'/g, "'\\''") + "'";

function verifyCommand(result, text) {
  const pem = result.cert.match(/.{1,64}/g).join('\n');
  const dgst = {
    SM3_SM2: '-sm3 -sigopt distid:' + SM2_ID,
    SHA256_RSA: '-sha256',
    SHA1_RSA: '-sha1',
  }[result.alg];
  return [
    "cat > cert.pem <<'EOF'",
    '-----BEGIN CERTIFICATE-----',
    pem,
    '-----END CERTIFICATE-----',
    'EOF',
    "printf '%s' " + quote(text) + ' > data.txt',
    "echo '" + result.signature + "' | base64 -d > signature.der",
    'openssl x509 -in cert.pem -pubkey -noout > pub.pem',
    'openssl dgst ' + dgst + ' -verify pub.pem -signature signature.der data.txt',
  ].join('\n');
}

async function sign() {
  const state = $('sign-state');
  const sn = $('sign-cert').value;
  const cert = certs.find((c) => c.sn === sn);
  $('sign-result').hidden = true;
  if (!cert) return show(state, 'Choose a certificate.', false);
  const text = $('text').value;
  // A key that is not logged in: the service asks for its PIN in a dialog on the desktop.
  state.textContent = cert.isAppLogined ? 'signing…'
                                        : 'signing… enter the key\'s PIN in the dialog on the desktop';
  state.className = '';
  try {
    const r = await call('Sign', {sn, data: text});
    $('sign-alg').textContent = r.result.alg;
    $('signature').textContent = r.result.signature;
    $('verify-command').textContent = verifyCommand(r.result, text);
    $('sign-result').hidden = false;
    show(state, 'Signed.', true);
  } catch (err) {
    show(state, 'Signing failed: ' + err.message + '.' + await triesLeft(sn, err), false);
  }
  await refreshCerts().catch(() => {});
}

// A key event's data as a person reads it; others as they came.
function describe(name, body) {
  if (name !== 'user') return body;
  try {
    const e = JSON.parse(body);
    if (e.name === 'wrong-password') {
      const n = JSON.parse(e.object || '{}').retryTimes;
      return e.deviceId + ': wrong PIN' + (n === undefined ? '' : ', ' + n + ' tries left');
    }
    if (e.name === 'lock') return e.deviceId + ': wrong PIN, the PIN is locked';
    return e.deviceId + ': ' + e.name;
  } catch (err) {
    return body;
  }
}

function onEvent(name, body) {
  const list = $('events');
  if (list.querySelector('.empty')) list.textContent = '';
  const row = list.insertRow(0);
  cell(row, new Date().toLocaleTimeString());
  cell(row, name);
  cell(row, describe(name, body));
  if (['insertDevice', 'removeDevice', 'dataUpdate', 'reload', 'user'].includes(name)) {
    refreshDevices().then(refreshCerts).catch(() => {});
  }
}

// The exact plug and unplug commands of this demo folder, when the install wrote them.
async function showKeyCommands() {
  try {
    const env = await (await fetch('demo.json')).json();
    $('unplug').textContent = env.unplug;
    $('plug').textContent = env.plug;
  } catch (err) {
    // keep the general form
  }
}

$('refresh').onclick = refresh;
$('login').onclick = login;
$('pin').onkeydown = (e) => { if (e.key === 'Enter') login(); };
$('sign').onclick = sign;
showKeyCommands();
connect();
