#!/usr/bin/env node
// Reads a PMD, PMX or VMD file with the mmd-parser package (an outside
// reader) and prints every field it found as one "path value" line, e.g.
// "vertices.0.skinWeights.1 0.7": numbers in full, texts in UTF-8.
// Usage: mmd_dump.js FILE   (the kind is taken from the file's extension)
'use strict';
const fs = require('fs');
const { Parser } = require('mmd-parser');

const file = process.argv[2];
const bytes = fs.readFileSync(file);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
const parser = new Parser();
const kind = file.split('.').pop().toLowerCase();
const data = kind === 'pmd' ? parser.parsePmd(buffer, false)
  : kind === 'pmx' ? parser.parsePmx(buffer, false)
  : parser.parseVmd(buffer, false);

const lines = [];
(function walk(path, value) {
  if (value !== null && typeof value === 'object') {
    for (const key of Object.keys(value)) walk(path ? path + '.' + key : key, value[key]);
  } else {
    lines.push(path + ' ' + String(value));
  }
})('', data);
process.stdout.write(lines.join('\n') + '\n');
