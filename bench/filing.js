// The fixture and the other side of the filing comparison of scripts/bench.
//
//   node filing.js fixture RETURNS OUT
//       a data-folder fixture (docs/fixtures.md) of RETURNS T1 clients, each with one return in
//       the print queue, all in batch 1, with no pause between exchanges
//   node filing.js curl REQUESTS COUNT PORT CAFILE BODIES OUT
//       a curl configuration that posts the first COUNT requests recorded in the folder REQUESTS
//       (the sandbox's "NNNN.request" files) again to 127.0.0.1:PORT: the same targets, header lines
//       and bodies (written to BODIES), trusting CAFILE, each answer's status and connection count
//       written out by curl
'use strict';
const fs = require('fs');
const path = require('path');

// A valid social insurance number for every index (the check digit by the Luhn rule).
function sin(index) {
  const body = String(10000000 + index).padStart(8, '0');
  let sum = 0;
  for (let k = 0; k < 8; ++k) {
    let digit = Number(body[k]);
    if (k % 2 === 1) {
      digit *= 2;
      if (digit > 9) digit -= 9;
    }
    sum += digit;
  }
  return body + String((10 - (sum % 10)) % 10);
}

function fixture(returns, out) {
  const clients = [];
  const members = [];
  for (let i = 0; i < returns; ++i) {
    const familyId = i + 1;
    const clientId = (i + 1) * 10 + 1;
    const number = sin(i);
    clients.push({
      familyId, clientId, memberNo: 1, firstName: 'Marie', lastName: 'Tremblay', sin: number,
      printQueueData: {
        familyName: 'Tremblay', givenName: 'Marie',
        sin: `${number.slice(0, 3)}-${number.slice(3, 6)}-${number.slice(6)}`,
      },
      printQueue: [{
        file: 'kx1wef24', item: 'T1',
        xml: ['<t1rq:T1Return><TaxPreparerEfilerNumber>K1234</TaxPreparerEfilerNumber>',
          `<TaxpayerSocialInsuranceNumber>${number}</TaxpayerSocialInsuranceNumber><comm:GivenName>Marie</comm:GivenName>`,
          `<comm:FamilyName>Tremblay</comm:FamilyName><TotalIncome>${40000 + i}.00</TotalIncome></t1rq:T1Return>`],
      }],
    });
    members.push({ familyId, clientId, flags: 1 });
  }
  const json = {
    setup: { userCode: 'BNCH', language: 'E', programKind: 1, taxYear: 2024, secondaryYear: 2024 },
    efileSetup: [{
      programKind: 1, record: 0, prepNumber: 'K1234', prepPassword: 'bench-pw', transmitterNumber: 'T1234567',
      carrierType: 10, correctSetup: 1, auto: 1, isa: 41,
    }],
    mapping: {
      kx1wef24: {
        EfileHeader: '<t1rq:EfileReturnRequest xmlns:t1rq={DQ}http://www.cra-arc.gc.ca/xmlns/efile/t1rq{DQ} ' +
          'xmlns:comm={DQ}http://www.cra-arc.gc.ca/xmlns/ccms/comm{DQ}>',
        MapListEfile: '{T1}',
      },
    },
    clients,
    batches: [{ batch: 1, kind: 0, internetFlags: 2, clients: members }],
    settings: { ExchangePauseMs: 0 },
  };
  fs.writeFileSync(out, JSON.stringify(json));
}

// A value in curl's configuration syntax.
const quoted = (text) => '"' + text.replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"';

function curlConfig(folder, count, port, caFile, bodies, out) {
  const names = fs.readdirSync(folder).filter((n) => n.endsWith('.request')).sort().slice(0, count);
  if (names.length !== count) throw new Error(`${folder} holds ${names.length} requests, not ${count}`);
  fs.mkdirSync(bodies, { recursive: true });
  const blocks = names.map((name) => {
    const raw = fs.readFileSync(path.join(folder, name));
    const end = raw.indexOf('\r\n\r\n');
    if (end < 0) throw new Error(`${name} has no end of head`);
    const head = raw.subarray(0, end).toString('latin1').split('\r\n');
    const body = path.join(bodies, name.replace('.request', '.body'));
    fs.writeFileSync(body, raw.subarray(end + 4));
    const lines = [
      `url = ${quoted(`https://127.0.0.1:${port}${head[0].split(' ')[1]}`)}`,
      `cacert = ${quoted(caFile)}`,
      `data-binary = ${quoted('@' + body)}`,
      'output = "/dev/null"',
      'header = "Expect:"',  // the module sends none either
      'write-out = "%{http_code} %{num_connects}\\n"',
    ];
    for (const line of head.slice(1)) {
      const colon = line.indexOf(':');
      const field = line.slice(0, colon).toLowerCase();
      if (field === 'host' || field === 'content-length') continue;  // curl writes its own
      lines.push(field === 'user-agent' ? `user-agent = ${quoted(line.slice(colon + 1).trim())}`
        : `header = ${quoted(line)}`);
    }
    return lines.join('\n') + '\n';
  });
  fs.writeFileSync(out, blocks.join('next\n'));
}

const [job, ...args] = process.argv.slice(2);
if (job === 'fixture' && args.length === 2) {
  fixture(Number(args[0]), args[1]);
} else if (job === 'curl' && args.length === 6) {
  curlConfig(args[0], Number(args[1]), args[2], args[3], args[4], args[5]);
} else {
  process.stderr.write('usage: node filing.js fixture RETURNS OUT | curl REQUESTS COUNT PORT CAFILE BODIES OUT\n');
  process.exit(2);
}
