'use strict';

// Connectivity of the desktop application: the platform attribute, the answer to the window being
// hidden, the "Offline & Sync" settings page, the offline banner, the discard confirmation and the
// automatic reconnection, and below it the desktop settings page. The wiring waits for the
// document and for every other script, so the store, the sign-in module and the settings
// navigation (preferences.js, loaded later) exist when it runs.
document.addEventListener('DOMContentLoaded', () => {
  const REFRESH_GUARD_MS = 15000;
  const POLL_MS = 30000;

  function make(tag, props = {}, children = []) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (key === 'text') node.textContent = value;
      else if (key === 'className') node.className = value;
      else node.setAttribute(key, value);
    }
    node.append(...children);
    return node;
  }

  function currentStatus() {
    try {
      return KestoStore.offlineStatus() || {};
    } catch {
      return {};
    }
  }

  function statusText(status) {
    const parts = [status.offline ? 'Offline · gespeicherte Daten' : 'Online'];
    if (status.syncing) parts.push('Synchronisierung läuft …');
    else if (status.pending > 0) parts.push(`${status.pending} ausstehende Änderung(en)`);
    else parts.push('Keine ausstehenden Änderungen');
    if (status.message) parts.push(status.message);
    return parts.join(' · ');
  }

  function refresh() {
    window.dispatchEvent(new CustomEvent('kesto:refresh'));
  }

  function closeDialog(dialog) {
    if (dialog && dialog.open) dialog.close();
  }

  async function start() {
    const platform = await KESTO_NATIVE.invoke('native_platform');
    document.documentElement.setAttribute('data-platform', String(platform ?? ''));

    // The window is about to disappear into the tray: drop every revealed value first, then ask
    // the server to lock confidential values again. The lock is best effort.
    await KESTO_NATIVE.listen('kesto:hidden', () => {
      window.dispatchEvent(new CustomEvent('kesto:clear-secrets'));
      try {
        Promise.resolve(KestoStore.lock()).catch(() => {});
      } catch {
        // nothing to undo: the values on screen are gone already
      }
    });

    const statusLine = make('p', {
      id: 'native-sync-status', className: 'security-help', role: 'status',
    });
    const syncButton = make('button', {
      type: 'button', id: 'native-sync', className: 'button secondary', text: 'Jetzt synchronisieren',
    });
    const discardButton = make('button', {
      type: 'button', id: 'native-discard', className: 'text-button danger-button',
      text: 'Ausstehende Änderungen verwerfen',
    });
    const page = make('section', { className: 'form-body native-settings' }, [
      make('h3', { text: 'Offline-Daten' }),
      statusLine,
      make('p', {
        className: 'security-help',
        text: 'Diese App speichert nur nicht vertrauliche Daten auf diesem Gerät. Vertrauliche Werte '
          + 'benötigen Internet. Abmelden entfernt den Offline-Cache und ausstehende Änderungen.',
      }),
      make('div', { className: 'native-actions' }, [syncButton, discardButton]),
    ]);
    KestoSettings.add({ id: 'offline', label: 'Offline & Sync', icon: 'wifi', content: page });

    const banner = make('p', { className: 'offline-banner', role: 'status' });
    banner.hidden = true;
    const topbar = document.querySelector('.topbar');
    if (topbar) topbar.after(banner);

    function draw(status) {
      const state = status || {};
      const text = statusText(state);
      statusLine.textContent = text;
      discardButton.hidden = !(state.pending > 0);
      banner.textContent = text;
      banner.hidden = !(state.offline || state.pending > 0 || state.message);
    }
    // The timer runs only while changes are pending or the client is offline: a program waiting
    // in the tray with nothing to do wakes for nothing.
    let pollTimer = 0;
    function followStatus(status) {
      const needed = status.pending > 0 || Boolean(status.offline);
      if (needed && !pollTimer) {
        pollTimer = setInterval(() => {
          const now = currentStatus();
          if (now.pending > 0 || now.offline) reconnect();
          else followStatus(now);
        }, POLL_MS);
      } else if (!needed && pollTimer) {
        clearInterval(pollTimer);
        pollTimer = 0;
      }
    }
    window.addEventListener('kesto:offline-status', (event) => {
      const status = event.detail || currentStatus();
      draw(status);
      followStatus(status);
    });
    draw(currentStatus());

    const settingsDialog = document.getElementById('settings-dialog');
    const discardError = make('p', { className: 'form-error', role: 'alert' });
    const cancelDiscard = make('button', {
      type: 'button', id: 'cancel-offline-discard', className: 'button secondary', text: 'Abbrechen',
    });
    const confirmDiscard = make('button', {
      type: 'button', id: 'confirm-offline-discard', className: 'button primary', text: 'Verwerfen',
    });
    const confirmation = make('dialog', { 'aria-labelledby': 'offline-discard-title' }, [
      make('header', { className: 'dialog-header' }, [
        make('h2', { id: 'offline-discard-title', text: 'Offline-Änderungen verwerfen?' }),
      ]),
      make('div', { className: 'form-body' }, [
        make('p', {
          text: 'Alle noch nicht übertragenen Änderungen werden entfernt. Danach wird der aktuelle '
            + 'Serverstand geladen. Dafür ist eine Internetverbindung erforderlich.',
        }),
        discardError,
      ]),
      make('footer', { className: 'dialog-footer' }, [cancelDiscard, confirmDiscard]),
    ]);
    document.body.append(confirmation);

    syncButton.addEventListener('click', () => {
      closeDialog(settingsDialog);
      refresh();
    });
    discardButton.addEventListener('click', () => {
      discardError.textContent = '';
      if (!confirmation.open) confirmation.showModal();
    });
    cancelDiscard.addEventListener('click', () => closeDialog(confirmation));
    // While the discard runs the question stays up: closing it would hide the outcome.
    confirmation.addEventListener('cancel', (event) => {
      if (confirmDiscard.disabled) event.preventDefault();
    });
    confirmDiscard.addEventListener('click', async () => {
      confirmDiscard.disabled = true;
      discardError.textContent = '';
      try {
        await KestoStore.discardPending();
        closeDialog(confirmation);
        closeDialog(settingsDialog);
        refresh();
      } catch (error) {
        discardError.textContent = KestoOffline.failureText(error, String(error));
      } finally {
        confirmDiscard.disabled = false;
      }
    });

    // Automatic refreshes, at most one per guard interval. A hidden window with a session keeps
    // synchronising from the tray; without one a refresh would only lead to a sign-in prompt,
    // and no browser sign-in is ever started from the background.
    let refreshing = false;
    function reconnect() {
      if (refreshing) return;
      if (document.hidden && !KestoAuth.token()) return;
      if (document.querySelector('dialog[open]')) return;
      refreshing = true;
      // A window that has just been shown paints its first frame before the reload starts: the
      // reload's work would otherwise stand between the user's key and the list on the screen.
      // A hidden page draws no frames, so it reloads at once.
      if (document.hidden) refresh();
      else requestAnimationFrame(() => setTimeout(refresh, 0));
      setTimeout(() => { refreshing = false; }, REFRESH_GUARD_MS);
    }
    window.addEventListener('online', reconnect);
    window.addEventListener('focus', reconnect);
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden) reconnect();
    });
    followStatus(currentStatus());

    // The desktop settings page is built after this page, so its tab follows "Offline & Sync".
    window.dispatchEvent(new CustomEvent('kesto:connectivity-ready', { detail: { platform } }));
  }

  start().catch(() => {
    // Without the host's answers the desktop wiring stays off; the rest of the page works.
  });
}, { once: true });

// The desktop settings page: start with the session, keep running in the tray, and the global
// shortcut, recorded from the keyboard or edited as text. It is built once the connectivity
// wiring has named the platform, so its tab follows "Offline & Sync"; in a plain browser there
// is no desktop host and no page.
(() => {
  const HINT = 'Modifikatortasten plus eine oder zwei weitere Tasten gleichzeitig, z. B. Strg + F + V.';
  const HINT_RECORDING = 'Jetzt alle gewünschten Tasten gleichzeitig halten. Loslassen übernimmt das '
    + 'Kürzel. Esc beendet die Aufnahme.';
  const RECORDING_LIMIT_MS = 55000;

  // Only the words that name the operating system differ between the desktop platforms.
  const TEXTS = Object.freeze({
    windows: Object.freeze({
      label: 'Windows-App',
      autostart: 'Beim Windows-Start im Hintergrund starten',
      systemShortcuts: 'Windows-eigene Systemkürzel sind ausgenommen.',
    }),
    linux: Object.freeze({
      label: 'Linux-App',
      autostart: 'Beim Anmelden im Hintergrund starten',
      systemShortcuts: 'Systemeigene Kürzel sind ausgenommen.',
    }),
  });

  function texts(platform) {
    return Object.prototype.hasOwnProperty.call(TEXTS, platform) ? TEXTS[platform] : null;
  }

  function make(tag, props = {}, children = []) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (key === 'text') node.textContent = value;
      else if (key === 'className') node.className = value;
      else if (value === true) node.setAttribute(key, '');
      else node.setAttribute(key, value);
    }
    node.append(...children);
    return node;
  }

  function messageOf(error) {
    return error && typeof error.message === 'string' ? error.message : String(error);
  }

  function invoke(command, args) {
    return KESTO_NATIVE.invoke(command, args);
  }

  function build(words) {
    const autostart = make('input', { type: 'checkbox', name: 'autostart', 'data-instant': true });
    const closeToTray = make('input', { type: 'checkbox', name: 'closeToTray', 'data-instant': true });
    const keys = make('div', { className: 'shortcut-keys', 'aria-live': 'polite' });
    const hint = make('p', { className: 'shortcut-hint', text: HINT });
    const capture = make('div', {
      className: 'shortcut-capture', tabindex: '0', role: 'group',
      'aria-label': 'Tastenkombination aufnehmen', 'data-recording': 'false',
    }, [keys, hint]);
    const recordButton = make('button', {
      type: 'button', className: 'button secondary', 'data-shortcut-record': true, text: 'Aufnehmen',
    });
    const clearButton = make('button', {
      type: 'button', className: 'text-button', 'data-shortcut-clear': true, text: 'Kürzel entfernen',
    });
    const sides = make('input', { type: 'checkbox', 'data-shortcut-sides': true, 'data-instant': true });
    const shortcut = make('input', {
      type: 'text', id: 'native-shortcut', name: 'shortcut', placeholder: 'Control+KeyF+KeyV',
      maxlength: '256', autocomplete: 'off', spellcheck: 'false', 'data-instant': true,
    });
    const status = make('p', { className: 'form-error', role: 'status' });
    const submit = make('button', {
      type: 'submit', className: 'button primary', text: 'App-Einstellungen speichern',
    });
    // Without a tray that shows the icon (a desktop with no tray host), closing ends kesto even with
    // close-to-tray on: the host tells through tray_shown, the page tells the user.
    const trayMissing = make('p', {
      className: 'security-help', 'data-tray-missing': true, hidden: true,
      text: 'Kein Infobereich gefunden: Solange keiner da ist, beendet Schließen kesto.',
    });

    const form = make('form', { className: 'form-body native-settings' }, [
      make('div', { className: 'settings-page-heading' }, [
        make('p', { className: 'settings-kicker', text: 'AUF DEINEM DESKTOP' }),
        make('h3', { text: 'Start & Fenster' }),
        make('p', { className: 'settings-lead', text: 'Kesto ist da, wenn du es brauchst.' }),
      ]),
      make('label', { className: 'checkbox-label' }, [autostart, ` ${words.autostart}`]),
      make('label', { className: 'checkbox-label' }, [
        closeToTray, ' Beim Schließen im Infobereich weiterlaufen',
      ]),
      trayMissing,
      make('p', {
        className: 'security-help',
        text: 'Über das kesto-Symbol im Infobereich kannst du die App öffnen oder vollständig beenden.',
      }),
      make('div', { className: 'shortcut-editor' }, [
        make('h4', { text: 'Tastenkombination zum Öffnen und Ausblenden' }),
        capture,
        make('div', { className: 'shortcut-controls' }, [recordButton, clearButton]),
        make('label', { className: 'checkbox-label' }, [
          sides, ' Linke und rechte Modifikatortasten unterscheiden',
        ]),
        make('details', {}, [
          make('summary', { text: 'Als Text bearbeiten' }),
          make('label', { for: 'native-shortcut', text: 'Kombination' }),
          shortcut,
        ]),
        make('p', {
          className: 'security-help',
          text: 'Bei zwei zusätzlichen Tasten bleiben die normalen Aktionen anderer Programme '
            + `erhalten. ${words.systemShortcuts}`,
        }),
      ]),
      status,
      submit,
    ]);

    const settingsDialog = document.getElementById('settings-dialog');
    let recorder = null;
    let recordingTimer = 0;
    let starting = false;

    function renderShortcut(value = shortcut.value) {
      keys.replaceChildren();
      const text = String(value ?? '');
      if (!text.trim()) {
        keys.textContent = 'Kein Tastenkürzel';
        return;
      }
      text.split('+').forEach((part, index) => {
        if (index > 0) keys.append(' + ');
        keys.append(make('kbd', { text: KestoShortcut.label(part.trim()) }));
      });
    }

    function showTrayState() {
      invoke('tray_shown').then((shown) => { trayMissing.hidden = shown !== false; }, () => {});
    }

    // A tray host may appear (or go) while the page is open: its hint follows it.
    const TRAY_POLL_MS = 2000;
    let trayPoll = 0;
    function followTray() {
      clearInterval(trayPoll);
      trayPoll = 0;
      if (!settingsDialog || !settingsDialog.open || !form.isConnected) return;
      showTrayState();
      trayPoll = setInterval(() => {
        if (settingsDialog.open) showTrayState();
        else followTray();
      }, TRAY_POLL_MS);
    }

    // What the host has in effect: the page shows nothing else once it is shown again.
    let stored = null;
    let loaded = false; // the stored preferences have arrived
    function populate(prefs) {
      showTrayState();
      const record = prefs || {};
      stored = record;
      autostart.checked = Boolean(record.autostart);
      closeToTray.checked = Boolean(record.closeToTray);
      shortcut.value = typeof record.shortcut === 'string' ? record.shortcut : '';
      renderShortcut();
      status.textContent = record.warning ? String(record.warning) : '';
    }

    function stopCapture(commit = true) {
      if (!recorder) return;
      const value = recorder.value();
      // A closed dialog discards the recording, whatever ends it: the focus and the keys may
      // still reach the capture area for a moment after the dialog has gone.
      const dialogOpen = !settingsDialog || settingsDialog.open;
      if (commit && value && dialogOpen) shortcut.value = value;
      recorder = null;
      clearTimeout(recordingTimer);
      recordingTimer = 0;
      capture.setAttribute('data-recording', 'false');
      recordButton.textContent = 'Aufnehmen';
      hint.textContent = HINT;
      renderShortcut();
      Promise.resolve()
        .then(() => invoke('set_shortcut_capture', { active: false }))
        .catch((error) => { status.textContent = messageOf(error); });
    }

    async function startCapture() {
      // A second click while the host is still answering would start two recordings.
      if (starting) return;
      starting = true;
      try {
        await invoke('set_shortcut_capture', { active: true });
      } catch (error) {
        status.textContent = messageOf(error);
        return;
      } finally {
        starting = false;
      }
      // The dialog may have closed while the host answered: nothing is left to record into.
      if (settingsDialog && !settingsDialog.open) {
        invoke('set_shortcut_capture', { active: false }).catch(() => {});
        return;
      }
      recorder = KestoShortcut.create(sides.checked);
      capture.setAttribute('data-recording', 'true');
      recordButton.textContent = 'Aufnahme beenden';
      hint.textContent = HINT_RECORDING;
      renderShortcut('');
      capture.focus();
      recordingTimer = setTimeout(() => stopCapture(true), RECORDING_LIMIT_MS);
    }

    recordButton.addEventListener('click', () => {
      if (recorder) stopCapture(true);
      else startCapture();
    });

    capture.addEventListener('keydown', (event) => {
      if (!recorder) return;
      event.preventDefault();
      event.stopPropagation();
      const plainEscape = event.code === 'Escape'
        && !event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey;
      if (plainEscape) {
        stopCapture(true);
        return;
      }
      const answer = recorder.down(event);
      renderShortcut(recorder.value());
      if (answer.error) hint.textContent = answer.error;
    });

    capture.addEventListener('keyup', (event) => {
      if (!recorder) return;
      event.preventDefault();
      event.stopPropagation();
      const answer = recorder.up(event);
      if (answer.invalid) {
        stopCapture(false);
        status.textContent = 'Aufnahme verworfen: Höchstens zwei zusätzliche Tasten sind möglich.';
      } else if (answer.complete) {
        stopCapture(true);
      }
    });

    capture.addEventListener('focusout', (event) => {
      if (recorder && event.relatedTarget !== recordButton) stopCapture(true);
    });
    window.addEventListener('blur', () => stopCapture(true));
    if (settingsDialog) {
      // Nothing on this page takes effect before "App-Einstellungen speichern": closing the
      // dialog without it drops the changes, so the next opening shows the stored state. The
      // attribute tells at once; the close event comes a task later.
      new MutationObserver(() => {
        followTray();
        if (settingsDialog.open) return;
        stopCapture(false);
        if (loaded && stored) populate({ ...stored, warning: '' });
      }).observe(settingsDialog, { attributes: true, attributeFilter: ['open'] });
      settingsDialog.addEventListener('close', () => stopCapture(false));
    }
    const categories = document.getElementById('settings-categories');
    if (categories) categories.addEventListener('click', () => stopCapture(true));

    clearButton.addEventListener('click', () => {
      stopCapture(false);
      shortcut.value = '';
      renderShortcut();
    });

    shortcut.addEventListener('input', () => renderShortcut());

    // The browser must never submit this form itself (that would reload the application), but
    // saving waits until the stored preferences have arrived, so that defaults on screen can
    // never overwrite them.
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      if (!loaded || submit.disabled) return;
      stopCapture(true);
      submit.disabled = true;
      try {
        const saved = await invoke('save_desktop_preferences', {
          preferences: {
            autostart: autostart.checked,
            closeToTray: closeToTray.checked,
            shortcut: shortcut.value,
          },
        });
        populate(saved);
        status.textContent = 'App-Einstellungen gespeichert.';
      } catch (error) {
        status.textContent = messageOf(error);
      } finally {
        submit.disabled = false;
      }
    });

    KestoSettings.add({ id: 'windows', label: words.label, icon: 'home', content: form });

    Promise.resolve()
      .then(() => invoke('desktop_preferences'))
      .then(populate, (error) => { status.textContent = messageOf(error); })
      .finally(() => { loaded = true; });
  }

  let built = false;
  window.addEventListener('kesto:connectivity-ready', (event) => {
    if (built) return;
    const platform = document.documentElement.getAttribute('data-platform')
      ?? (event.detail && event.detail.platform);
    const words = texts(platform);
    if (!words) return;
    built = true;
    build(words);
  });
})();
