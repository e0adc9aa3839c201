// The page works on a phone with no internet: everything it loads is one of its own files.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {readFileSync, readdirSync, statSync} from 'node:fs';
import {dirname, extname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

const folder = process.env.TESSARON_CAMERA_PAGE_DIR
  ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'camera');
const files = readdirSync(folder);
const servedTypes = new Set(['.html', '.css', '.js', '.svg', '.png', '.json', '.webmanifest', '.ico']);

function withoutComments(text, extension) {
  let kept = text;
  if (extension === '.html' || extension === '.svg') kept = kept.replace(/<!--[\s\S]*?-->/g, '');
  if (extension === '.js' || extension === '.css' || extension === '.html') kept = kept.replace(/\/\*[\s\S]*?\*\//g, '');
  // Line comments in scripts, but not the // of a URL: only those starting a line or after space.
  if (extension === '.js' || extension === '.html') kept = kept.replace(/(^|\s)\/\/.*$/gm, '$1');
  return kept;
}

const textFiles = files.filter((name) => ['.html', '.css', '.js', '.svg', '.json', '.webmanifest'].includes(extname(name)));

test('the folder is flat and holds only files the receiver serves', () => {
  assert.ok(files.includes('index.html'));
  for (const name of files) {
    assert.ok(statSync(join(folder, name)).isFile(), `${name} is a file`);
    assert.ok(servedTypes.has(extname(name)), `${name} has a type the receiver serves`);
  }
});

test('no file names an address outside the page', () => {
  // An XML namespace names, it does not fetch.
  const namespace = /xmlns(:\w+)?="http:\/\/www\.w3\.org\/[^"]*"/g;
  for (const name of textFiles) {
    const extension = extname(name);
    const code = withoutComments(readFileSync(join(folder, name), 'utf8'), extension).replace(namespace, '');
    const found = code.match(/\b(https?|wss?|ftp):\/\/[^\s'"`)]*/gi) ?? [];
    assert.deepEqual(found, [], `${name} reaches outside`);
    assert.doesNotMatch(code, /@import\s+url\(\s*['"]?\/\//, `${name} imports from elsewhere`);
    assert.doesNotMatch(code, /(src|href)\s*=\s*["']\/\//, `${name} loads a scheme-relative address`);
  }
});

test('every file the page loads or imports is in the folder', () => {
  const references = [];
  for (const name of textFiles) {
    const code = withoutComments(readFileSync(join(folder, name), 'utf8'), extname(name));
    for (const [, target] of code.matchAll(/\b(?:src|href)\s*=\s*"([^"#]+)"/g)) references.push([name, target]);
    for (const [, target] of code.matchAll(/\bfrom\s+'([^']+)'/g)) references.push([name, target]);
    for (const [, target] of code.matchAll(/\bimport\(\s*'([^']+)'\s*\)/g)) references.push([name, target]);
    for (const [, target] of code.matchAll(/url\(\s*['"]?([^'")]+)['"]?\s*\)/g)) references.push([name, target]);
  }
  assert.ok(references.length > 5, 'the check sees the page\'s references');
  for (const [from, target] of references) {
    const file = target.replace(/^\.\//, '');
    assert.ok(files.includes(file), `${from} loads ${target}, which is not in the folder`);
  }
});

// The modules that need a document (ui.js, main.js) are not imported by any other test.
test('every module parses as an ES module', () => {
  for (const name of files.filter((file) => extname(file) === '.js')) {
    const source = readFileSync(join(folder, name), 'utf8');
    assert.doesNotThrow(() => execFileSync(process.execPath, ['--input-type=module', '--check'], {input: source, stdio: ['pipe', 'pipe', 'pipe']}),
                        `${name} has a syntax error`);
  }
});
