'use strict';
// The only road to the user's data on the server: one transport (credentials, CSRF, time-out,
// error mapping) and the data operations of the user interface. The list state never holds a
// confidential value; those are fetched one entry at a time.
(function () {
  const auth = window.KestoAuth;
  const offline = window.KestoOffline || null; // looked up once; the desktop app always has it
  const API_ROOT = String(window.KESTO_CONFIG.apiBase).replace(/\/$/, '');
  const TIMEOUT_MS = 12000;

  let csrf = null;
  let state = null;
  // Counts the sessions that ended (sign-out, a 401). An answer to a request sent in an earlier
  // session is dropped: a slow list arriving after the sign-out must not bring the list back.
  let session = 0;
  // Numbers the list requests. Only the answer to the newest one is taken: an older answer that
  // arrives late would put back an entry since deleted or take away one since created.
  let listRequests = 0;

  const clone = (v) => (v == null ? v : structuredClone(v));
  const enc = encodeURIComponent;
  const groupQuery = (groupId) => (groupId ? '?groupId=' + enc(groupId) : '');
  const isOffline = () => Boolean(offline && offline.status().offline);

  function httpError(message, status, code) {
    const err = new Error(message);
    err.status = status;
    err.code = code;
    return err;
  }

  function sessionEnded() {
    const err = new Error('Die Sitzung wurde beendet.');
    err.sessionEnded = true;
    return err;
  }

  function endSession() {
    session++;
    state = null;
    csrf = null;
  }

  function sessionNotSaved(err) {
    const reason = err && typeof err.message === 'string' && err.message ? err.message + ' ' : '';
    return reason + 'Die erneuerte Anmeldung gilt nur bis zum Beenden der App.';
  }

  async function request(path, options = {}, retry = true) {
    const epoch = session;
    await auth.ready;
    const method = String(options.method || 'GET').toUpperCase();
    const writing = method !== 'GET';
    if (writing && !csrf) {
      const answer = await request('/csrf');
      csrf = answer && typeof answer.csrfToken === 'string' ? answer.csrfToken : null;
    }
    const headers = {};
    if (writing) {
      headers['Content-Type'] = 'application/json';
      if (csrf) headers['csrf-token'] = csrf;
    }
    const token = auth.token();
    if (token) headers.Authorization = 'Bearer ' + token;
    Object.assign(headers, options.headers || {});
    const init = {};
    if (typeof AbortSignal !== 'undefined' && typeof AbortSignal.timeout === 'function') {
      init.signal = AbortSignal.timeout(TIMEOUT_MS);
    }
    Object.assign(init, options, { credentials: 'omit', cache: 'no-store', headers });

    let res;
    try {
      res = await fetch(API_ROOT + path, init);
    } catch (err) {
      if (epoch !== session) throw sessionEnded();
      const failure = err instanceof Error || (err && typeof err === 'object') ? err : new Error(String(err));
      failure.transport = true;
      throw failure;
    }
    if (epoch !== session) throw sessionEnded();
    // A renewed token counts even on an error answer, so it is taken before the status. It
    // belongs to the session this request was sent with; after a sign-out it is dropped. When the
    // credential store cannot keep it, the answer still stands (the server has done its part;
    // reporting it as failed would invite a second, duplicate change): the token is used for this
    // run and the storage problem is reported on its own.
    const renewed = res.headers.get('X-Kesto-Session');
    if (renewed && token) {
      try {
        await auth.acceptToken(renewed, token);
      } catch (err) {
        window.dispatchEvent(new CustomEvent('kesto:session-not-saved', {
          detail: { message: sessionNotSaved(err) },
        }));
      }
    }
    let body = null;
    if (res.status !== 204) {
      try {
        body = await res.json();
      } catch {
        body = null;
      }
    }
    if (epoch !== session) throw sessionEnded();
    const code = body && typeof body === 'object' && body.code != null ? body.code : null;
    if (res.status === 403 && writing && retry && code !== 'KESTO_BAD_PASSWORD') {
      csrf = null;
      return request(path, options, false);
    }
    if (res.status < 200 || res.status > 299) {
      if (res.status === 401) {
        endSession();
        try {
          await auth.clear();
        } catch {
          // The session has ended all the same, and the user must be asked to sign in; a stored
          // token that could not be deleted is refused again at the next start.
        }
        window.dispatchEvent(new Event('kesto:auth-required'));
      }
      const text = body && typeof body === 'object' && typeof body.message === 'string' && body.message
        ? body.message
        : 'Anfrage fehlgeschlagen (' + res.status + ').';
      throw httpError(text, res.status, code);
    }
    return body;
  }

  function isSecret(item) {
    if (offline) return offline.secret(item);
    return Boolean(item) && (item.hasSecrets === true || item.type === 'password' || item.secret === true ||
      (Array.isArray(item.pairs) && item.pairs.some((p) => p && p.secret === true)));
  }

  const entries = () => (state && Array.isArray(state.entries) ? state.entries : []);
  const folders = () => (state && Array.isArray(state.folders) ? state.folders : []);
  const findEntry = (id) => entries().find((e) => e && e.id === id);
  const findFolder = (id) => folders().find((f) => f && f.id === id);
  const queued = () => Boolean(offline && state && state.syncSupported === true);

  function checkWritable(entry) {
    if (entry && entry.sharedBy && entry.permission !== 'write') throw new Error('Dieser Eintrag ist schreibgeschützt.');
  }

  // The group and the folder id a record placed into `folderId` belongs to.
  function target(folderId) {
    const folder = folderId ? findFolder(folderId) : undefined;
    return {
      groupId: folder && folder.groupId ? folder.groupId : null,
      folderId: !folderId || (folder && folder.groupRoot) ? null : folderId,
    };
  }

  function fromCache() {
    const cachedList = offline ? offline.cached() : null;
    if (!cachedList) return null;
    state = cachedList;
    return clone(state);
  }

  // `epoch`: the session the caller acted in; a write's reload belongs to the write's session.
  async function load(epoch = session) {
    if (epoch !== session) throw sessionEnded();
    if (offline && navigator.onLine === false) {
      const list = fromCache();
      if (list) return list;
    }
    if (offline && offline.status().pending > 0 && auth.token()) {
      try {
        await offline.flush(request);
      } catch {
        // queued edits stay visible; the offline status tells why
      }
    }
    if (epoch !== session) throw sessionEnded();
    // A flush that another caller runs while this list is under way is laid over it in remember().
    const since = offline ? offline.generation() : undefined;
    const mine = ++listRequests;
    let data;
    try {
      data = await request('/kesto');
    } catch (err) {
      // A 401 ends the session itself: that answer belongs to it and says why it ended.
      if (epoch !== session && !(err && err.status === 401)) throw sessionEnded();
      if (err && err.transport && offline && mine === listRequests) {
        const list = fromCache();
        if (list) return list;
      }
      throw err;
    }
    if (!data || !Array.isArray(data.folders) || !Array.isArray(data.entries)) {
      throw new Error('Ungültige Antwort der Kesto-API.');
    }
    if (epoch !== session) throw sessionEnded();
    // A newer list request is under way or has answered: this answer is older than the list the
    // user is about to see (or already sees). The caller gets the list as it stands.
    if (mine !== listRequests) return clone(state);
    state = offline ? offline.remember(data, since) : data;
    return clone(state);
  }

  function restoreSaved() {
    const saved = offline ? offline.restore() : null;
    if (!saved) return null;
    state = saved.data;
    return saved;
  }

  async function user() {
    if (offline && navigator.onLine === false) {
      const saved = restoreSaved();
      if (saved) return clone(saved.user);
    }
    const epoch = session;
    let me;
    try {
      me = await request('/me');
    } catch (err) {
      if (err && err.transport) {
        const saved = restoreSaved();
        if (saved) return clone(saved.user);
      }
      throw err;
    }
    if (epoch !== session) throw sessionEnded();
    if (me && me.loggedIn === true) {
      if (offline) offline.activate(me.user);
      return clone(me.user);
    }
    return null;
  }

  async function getEntry(id) {
    const known = findEntry(id);
    if (known && !isSecret(known)) return clone(known);
    if (known && isOffline()) return { ...clone(known), offline: true };
    let answer;
    try {
      answer = await request('/kesto/entries/' + enc(id) + groupQuery(known && known.groupId));
    } catch (err) {
      if (err && err.transport && known) {
        if (offline) offline.cached();
        return { ...clone(known), offline: true };
      }
      throw err;
    }
    if (!answer || typeof answer.entry !== 'object' || answer.entry === null) {
      throw new Error('Ungültige Antwort der Kesto-API.');
    }
    return clone(answer.entry);
  }

  async function queueChange(kind, action, id, existing, value, groupId) {
    if (existing && existing.syncVersion == null && offline.status().pending === 0) {
      throw new Error('Bitte das Kesto-Backend für Offline-Synchronisierung aktualisieren und die Daten neu laden.');
    }
    const op = {
      operationId: crypto.randomUUID(),
      kind,
      action,
      id: existing ? existing.id : id || crypto.randomUUID(),
      expectedVersion: existing && existing.syncVersion != null ? existing.syncVersion : null,
      groupId: groupId || null,
    };
    if (value !== undefined) op.value = value;
    const epoch = session;
    const list = await offline.enqueue(op);
    if (epoch !== session) throw sessionEnded();
    state = list;
    if (!isOffline() && auth.token()) {
      try {
        await offline.flush(request);
        return await load(epoch);
      } catch (err) {
        if (epoch !== session) throw sessionEnded();
        // stays queued for a later attempt; the caller sees the change applied
        state = offline.snapshot();
        return clone(state);
      }
    }
    return clone(state);
  }

  // A write the server has applied is done, whatever becomes of the reload after it: reported as
  // failed, it would be made a second time (a second entry). The list stays as it was, and the
  // page is told on its own that it could not be refreshed; the next refresh brings the change.
  async function send(path, method, body) {
    const options = { method };
    if (body !== undefined) options.body = JSON.stringify(body);
    const epoch = session;
    await request(path, options);
    try {
      return await load(epoch);
    } catch (err) {
      if (epoch !== session) throw sessionEnded();
      const reason = offline ? offline.failureText(err) : String((err && err.message) || err);
      window.dispatchEvent(new CustomEvent('kesto:list-not-refreshed', {
        detail: { message: 'Die Liste konnte nicht neu geladen werden: ' + reason },
      }));
      return clone(state);
    }
  }

  async function favorite(id, value) {
    const entry = findEntry(id);
    checkWritable(entry);
    if (entry && entry.groupId) throw new Error('Gruppeneinträge haben keine persönlichen Favoriten.');
    if (queued()) return queueChange('entry', 'favorite', id, entry, { favorite: Boolean(value) }, null);
    return send('/kesto/entries/' + enc(id) + '/favorite', 'PUT', { favorite: Boolean(value) });
  }

  async function saveEntry(value) {
    const input = value || {};
    const isNew = input.id == null || input.id === '';
    const existing = isNew ? undefined : findEntry(input.id);
    checkWritable(existing);
    const place = target(input.folderId);
    if (existing && (existing.groupId || null) !== place.groupId) {
      throw new Error('Verschieben zwischen persönlichem Kesto und Gruppen ist nicht möglich.');
    }
    const payload = {
      type: input.type,
      title: input.title,
      folderId: place.folderId,
      favorite: Boolean(input.favorite),
      notes: input.notes == null ? '' : input.notes,
      icon: input.icon == null ? null : input.icon,
      iconBackground: input.iconBackground,
    };
    if (!isNew) payload.id = input.id;
    if (input.type === 'password') {
      payload.username = input.username == null ? '' : input.username;
      payload.password = input.password;
      payload.url = input.url == null ? '' : input.url;
    } else if (input.type === 'kv') {
      payload.pairs = input.pairs;
    } else if (input.type === 'text') {
      payload.text = input.text;
      payload.secret = Boolean(input.secret);
    }
    if (queued() && !isSecret(payload) && !(existing && isSecret(existing))) {
      return queueChange('entry', 'put', isNew ? null : input.id, existing, payload, place.groupId);
    }
    if (isOffline()) throw new Error('Vertrauliche Inhalte können nur online gespeichert werden.');
    return isNew
      ? send('/kesto/entries' + groupQuery(place.groupId), 'POST', payload)
      : send('/kesto/entries/' + enc(input.id) + groupQuery(place.groupId), 'PUT', payload);
  }

  async function deleteEntry(id) {
    const entry = findEntry(id);
    checkWritable(entry);
    const groupId = (entry && entry.groupId) || null;
    if (queued()) return queueChange('entry', 'delete', id, entry, undefined, groupId);
    return send('/kesto/entries/' + enc(id) + groupQuery(groupId), 'DELETE');
  }

  async function updateFolder(value) {
    const input = value || {};
    const folder = findFolder(input.id);
    if (!folder) throw new Error('Ordner nicht gefunden.');
    const icon = input.icon == null ? null : input.icon;
    if (folder.groupRoot) {
      if (isOffline()) throw new Error('Gruppen-Einstellungen können nur online geändert werden.');
      return send('/kesto/groups/' + enc(folder.groupId) + '/appearance', 'PUT', { icon, iconBackground: input.iconBackground });
    }
    const place = target(input.parentId);
    const groupId = folder.groupId || null;
    if (groupId !== place.groupId) throw new Error('Verschieben zwischen persönlichem Kesto und Gruppen ist nicht möglich.');
    const body = { icon, iconBackground: input.iconBackground, id: folder.id, name: input.name, parentId: place.folderId };
    if (queued()) return queueChange('folder', 'put', folder.id, folder, body, groupId);
    return send('/kesto/folders/' + enc(folder.id) + groupQuery(groupId), 'PUT', body);
  }

  async function createFolder(value) {
    const input = value || {};
    const place = target(input.parentId);
    const body = {
      name: input.name,
      parentId: place.folderId,
      icon: input.icon == null ? null : input.icon,
      iconBackground: input.iconBackground,
    };
    if (queued()) return queueChange('folder', 'put', null, null, body, place.groupId);
    return send('/kesto/folders' + groupQuery(place.groupId), 'POST', body);
  }

  async function deleteFolder(id) {
    const folder = findFolder(id);
    if (folder && folder.groupRoot) throw new Error('Gruppenordner werden durch die Gruppenverwaltung verwaltet.');
    const groupId = (folder && folder.groupId) || null;
    if (queued()) return queueChange('folder', 'delete', id, folder, undefined, groupId);
    return send('/kesto/folders/' + enc(id) + groupQuery(groupId), 'DELETE');
  }

  async function logout() {
    let failure = null;
    if (!isOffline()) {
      try {
        await request('/logout', { method: 'POST' });
      } catch (err) {
        failure = err;
      }
    }
    endSession();
    try {
      if (offline) offline.clear();
    } finally {
      await auth.clear();
    }
    if (failure) throw failure;
  }

  async function discardPending() {
    const epoch = session;
    const since = offline.generation();
    const mine = ++listRequests;
    const data = await request('/kesto');
    if (!data || !Array.isArray(data.entries) || !Array.isArray(data.folders)) throw new Error('Ungültige Antwort.');
    await offline.discard();
    if (epoch !== session) throw sessionEnded();
    // A newer list takes the place of this one when it arrives, without the discarded changes.
    if (mine !== listRequests) return clone(state);
    state = offline.remember(data, since);
    return clone(state);
  }

  async function unlock(password) {
    return request('/kesto/unlock', { method: 'POST', body: JSON.stringify({ password }) });
  }

  async function lock() {
    await request('/kesto/lock', { method: 'POST' });
  }

  async function settings() {
    return request('/kesto/settings');
  }

  async function updateSettings(requirePasswordForSecrets, password) {
    return send('/kesto/settings', 'PUT', { requirePasswordForSecrets, password });
  }

  Object.defineProperty(window, 'KestoStore', {
    value: Object.freeze({
      user,
      offlineStatus: () => (offline ? offline.status() : undefined),
      load,
      discardPending,
      logout,
      getEntry,
      unlock,
      lock,
      settings,
      updateSettings,
      favorite,
      saveEntry,
      deleteEntry,
      updateFolder,
      createFolder,
      deleteFolder,
    }),
    enumerable: true,
  });
})();
