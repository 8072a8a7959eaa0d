'use strict';

// The desktop settings page: start with the session, keep running in the tray, and the global
// shortcut, recorded from the keyboard or edited as text. It is built once the connectivity
// wiring has named the platform, so its tab follows "Offline & Sync"; in a plain browser there
// is no desktop host and no page.
const KestoDesktopPage = (() => {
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

    function populate(prefs) {
      const record = prefs || {};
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
    if (settingsDialog) settingsDialog.addEventListener('close', () => stopCapture(false));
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
    let loaded = false;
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

  return Object.freeze({ texts });
})();
