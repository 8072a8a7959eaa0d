// ---------------------------------------------------------------------------------------------
// Click dispatcher
// ---------------------------------------------------------------------------------------------

function onClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  const button = target ? target.closest('button') : null;
  if (!button || button.disabled) return;
  const run = (action) => {
    try {
      const result = action();
      if (result && typeof result.then === 'function') result.catch(showError);
    } catch (error) {
      showError(error);
    }
  };
  const ds = button.dataset;
  const id = button.id;

  if (ds.close !== undefined) return run(() => requestClose($(ds.close)));
  if (ds.editFolder !== undefined) {
    return run(() => openFolderEditor(model.data.folders.find((f) => f.id === ds.editFolder)));
  }
  if (id === 'discard-changes') return run(discardChanges);
  if (ds.view !== undefined) return run(() => navigate(ds.view));
  if (ds.folder !== undefined) return run(() => navigate('folder', ds.folder));
  if (ds.collapse !== undefined) return run(() => toggleBranch(ds.collapse));
  if (ds.open !== undefined) return run(() => openDetail(ds.open));
  if (ds.favorite !== undefined) {
    return run(async () => {
      button.disabled = true;
      try {
        await favorite(ds.favorite);
      } finally {
        button.disabled = false;
      }
    });
  }
  if (ds.filter !== undefined) {
    return run(() => {
      views.filter = ds.filter;
      render();
    });
  }

  if (ds.reveal !== undefined) run(() => revealValue(button));
  if (ds.copy !== undefined) run(() => copyValue(button));
  if (id === 'new-entry' || id === 'create-entry') run(() => openEditor());
  if (id === 'account') run(openSettings);
  if (id === 'logout') run(logout);
  if (id === 'confirm-logout') run(confirmLogout);
  if (id === 'lock-secrets') run(lockSecrets);
  if (id === 'edit-entry') run(editFromDetail);
  if (id === 'detail-favorite') run(() => favorite(detail.id));
  if (id === 'delete-entry') run(askDeleteEntry);
  if (id === 'delete-folder') run(askDeleteFolder);
  if (id === 'confirm-folder-delete') run(confirmDeleteFolder);
  if (id === 'confirm-delete') run(confirmDeleteEntry);
  if (id === 'add-folder') run(() => openFolderEditor());
  if (id === 'add-pair') run(() => addPair().querySelector('.pair-key').focus());
  if (button.classList.contains('remove-pair')) run(() => removePair(button));
  if (id === 'editor-reveal') run(toggleEditorReveal);
  if (id === 'grid-view' || id === 'list-view') {
    run(() => {
      frame.manualEntryLayout = true;
      setEntryLayout(id === 'list-view');
    });
  }
  if (id === 'empty-action') run(emptyAction);
  if (id === 'menu-toggle') run(toggleMenu);
}

function showError(error) {
  toast(messageOf(error, 'Das hat leider nicht geklappt.'));
}

// The text shown for a failure: one mapping for the page and the offline status, which turns
// the web view's English network failures into German.
function messageOf(error, fallback) {
  return KestoOffline.failureText(error, fallback);
}

// ---------------------------------------------------------------------------------------------
// Wiring
// ---------------------------------------------------------------------------------------------

function wire() {
  page.store = KestoStore;
  page.toastEl = $('toast');

  document.addEventListener('click', onClick);
  wireEditors();
  wireDetail();
  wireSettings();
  wireEntryWindow();
  $('search').addEventListener('input', () => renderSearch());
  $('sort').addEventListener('change', () => render());
  $('include-subfolders').addEventListener('change', (event) => {
    views.includeSubfolders = event.target.checked;
    render();
  });
  $('sidebar-backdrop').addEventListener('click', () => closeSidebar());
  // A dialog that closes takes a toast shown inside it along.
  // The close event may come a good while after the dialog has gone, so watch its attribute.
  document.addEventListener('close', (event) => {
    if (event.target instanceof HTMLDialogElement && event.target.contains(page.toastEl)) hideToast();
  }, true);
  page.dialogWatch = new MutationObserver(noteDialogChanges);
  page.dialogWatch.observe(document.body, {
    subtree: true, attributes: true, attributeFilter: ['open'], attributeOldValue: true,
  });

  window.addEventListener('kesto:refresh', () => {
    if (!anyDialogOpen()) init();
  });
  window.addEventListener('kesto:clear-secrets', () => {
    clearSecretViews();
    dropSpareCards();
  });
  window.addEventListener('pagehide', () => clearSecretViews());
  window.addEventListener('pageshow', (event) => {
    if (event.persisted) init();
  });
  window.addEventListener('beforeunload', (event) => {
    if (hasUnsavedChanges()) {
      event.preventDefault();
      event.returnValue = '';
    }
  });
  document.addEventListener('keydown', onKeydown);
  document.addEventListener('focusin', noteFocus);
  document.addEventListener('focusout', noteFocusLeaving);

  narrowQuery.addEventListener('change', (event) => {
    if (!frame.manualEntryLayout) setEntryLayout(event.matches);
  });
  // Growing past the narrow width closes the overlay; shrinking below it takes the sidebar
  // out of the keyboard order until it is opened.
  wideQuery.addEventListener('change', () => closeSidebar());
  setEntryLayout(narrowQuery.matches);
  closeSidebar();

  $('login-prompt-continue').addEventListener('click', () => startLogin(signIn.screen));
  window.addEventListener('kesto:auth-required', () => login());
  // A write went through but the list could not be reloaded after it. The write's own toast
  // follows in this task and carries the notice; a write without one (a favourite) shows it alone.
  window.addEventListener('kesto:list-not-refreshed', (event) => {
    page.listNotice = (event.detail && event.detail.message) || '';
    setTimeout(() => {
      if (page.listNotice) toast(page.listNotice);
      page.listNotice = '';
    }, 0);
  });
  // A renewed session the credential store refused: the request itself went through.
  window.addEventListener('kesto:session-not-saved', (event) => toast(event.detail && event.detail.message));
  // Queued offline changes that the stored copy held damaged and that were dropped at start.
  window.addEventListener('kesto:offline-dropped', (event) => toast(event.detail && event.detail.message));
  const loginLink = $('login-link');
  const registerLink = $('register-link');
  loginLink.href = KESTO_CONFIG.loginUrl;
  registerLink.href = KESTO_CONFIG.registerUrl;
  loginLink.addEventListener('click', (event) => {
    event.preventDefault();
    login('login', true);
  });
  registerLink.addEventListener('click', (event) => {
    event.preventDefault();
    login('register', true);
  });

  revealWhenSessionRead();
  init();
  // Tells the start-up guard that the page is in the main script's hands.
  document.documentElement.setAttribute('data-started', '');
}

wire();
