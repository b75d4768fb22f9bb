// The other side of the 151 comparison of scripts/bench: node-x12 parsing the same interchange and
// walking every segment and element of it, as a program reading the acknowledgements would.
// Prints "seconds=S segments=N peak_growth_kib=K": the parse and walk's own time (reading the file
// into memory, which the parser needs, is left out), the segments seen and the rise of the resident
// size over the parse.
//
//   NODE_PATH=<folder holding node_modules> node x12_walk.js FILE
'use strict';
const fs = require('fs');
const { X12Parser } = require('node-x12');

const file = process.argv[2];
if (!file) {
  process.stderr.write('usage: node x12_walk.js FILE\n');
  process.exit(2);
}
const edi = fs.readFileSync(file, 'latin1');
const rssBefore = process.memoryUsage().rss;
const start = process.hrtime.bigint();

// Not strict: a 151 carries segments of its own between the group header and the first set (and
// after the last), which the strict parser refuses as outside any transaction.
const interchange = new X12Parser(false).parse(edi);
let segments = 0;
let characters = 0;
const walk = (segment) => {
  ++segments;
  for (const element of segment.elements) characters += element.value.length;
};
walk(interchange.header);
for (const group of interchange.functionalGroups) {
  walk(group.header);
  for (const transaction of group.transactions) {
    walk(transaction.header);
    for (const segment of transaction.segments) walk(segment);
    walk(transaction.trailer);
  }
  walk(group.trailer);
}
walk(interchange.trailer);

const seconds = Number(process.hrtime.bigint() - start) / 1e9;
const growth = Math.max(0, process.memoryUsage().rss - rssBefore);
if (characters === 0) process.exit(1);
process.stdout.write(`seconds=${seconds.toFixed(6)} segments=${segments} peak_growth_kib=${Math.round(growth / 1024)}\n`);
