'use strict';
// Loads single named function declarations out of a front-end script into a fresh vm context, so
// that pure helpers living inside a larger module (which needs a whole page to run) can be tested
// on their own. The scripts are formatted consistently: a function ends at the first line that
// holds only "}" at the indentation of its own "function" line.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const FRONTEND = path.join(__dirname, '..', '..', '..', 'frontend');

function functionSource(source, name, file) {
  const lines = source.split('\n');
  const start = lines.findIndex((line) => new RegExp(`^\\s*(async\\s+)?function\\s+${name}\\s*\\(`).test(line));
  if (start < 0) throw new Error(`${file}: function ${name} not found`);
  const indent = lines[start].match(/^\s*/)[0];
  const end = lines.findIndex((line, i) => i > start && line === `${indent}}`);
  if (end < 0) throw new Error(`${file}: end of function ${name} not found`);
  return lines.slice(start, end + 1).join('\n');
}

// A script as the page gets it: "app.js" is built from the parts in app/, joined in file-name order.
function scriptSource(file) {
  const whole = path.join(FRONTEND, file);
  if (fs.existsSync(whole)) return fs.readFileSync(whole, 'utf8');
  const folder = path.join(FRONTEND, path.basename(file, '.js'));
  return fs.readdirSync(folder).filter((name) => name.endsWith('.js') && !name.startsWith('.')).sort()
    .map((name) => fs.readFileSync(path.join(folder, name), 'utf8')).join('\n');
}

// Returns an object with the named functions, evaluated together in one context (so they may call
// each other) with `globals` as the context's global bindings.
function loadFunctions(file, names, globals = {}) {
  const source = scriptSource(file);
  const code = names.map((name) => functionSource(source, name, file)).join('\n\n');
  const context = vm.createContext({ ...globals });
  vm.runInContext(`${code}\n;globalThis.__loaded = { ${names.join(', ')} };`, context, { filename: file });
  return context.__loaded;
}

module.exports = { loadFunctions };
