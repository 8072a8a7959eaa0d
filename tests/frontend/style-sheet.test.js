'use strict';
// The style sheet as the page gets it (its parts joined in file-name order), checked by a CSS
// validator for errors only: a declaration an engine drops without a word (an unknown property,
// a value its syntax does not allow) does nothing on screen and is easily missed.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const STYLES = path.join(__dirname, '..', '..', 'frontend', 'styles');

function joinedSheet() {
  return fs.readdirSync(STYLES).filter((name) => name.endsWith('.css')).sort()
    .map((name) => fs.readFileSync(path.join(STYLES, name), 'utf8')).join('');
}

const CONFIG = {
  extends: ['stylelint-config-recommended'],
  rules: {
    'declaration-property-value-no-unknown': true,
    // An order of rules, not an error: the sheet is ordered by component on purpose.
    'no-descending-specificity': null,
  },
};

async function problems(code) {
  const { default: stylelint } = await import('stylelint');
  const { results } = await stylelint.lint({ code, config: CONFIG });
  return results.flatMap((result) => [...result.warnings, ...(result.parseErrors || [])])
    .map((w) => `${w.line}:${w.column} ${w.text}`);
}

test('the joined style sheet has no errors a validator finds', async () => {
  assert.deepEqual(await problems(joinedSheet()), []);
});

test('the validator catches the errors engines drop silently', async () => {
  for (const code of ['kbd { font: 11px/18px inherit; }', 'a { colour: red; }', 'a { display: flexx; }']) {
    assert.notDeepEqual(await problems(code), [], code);
  }
});
