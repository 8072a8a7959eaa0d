'use strict';
// The front end's server addresses. The build fills in the API base; everything else is derived.
(function () {
  const apiBase = '@KESTO_API_BASE@';
  const root = apiBase.replace(/\/$/, '');
  Object.defineProperty(window, 'KESTO_CONFIG', {
    value: Object.freeze({
      apiBase,
      loginUrl: root + '/auth/login',
      registerUrl: root + '/auth/login?screen=register',
    }),
    enumerable: true,
  });
})();
