// The program carries none of the tests' stand-ins, and its test build carries every one: each is
// looked for in both images by the name of the switch that turns it on and by what only its code
// holds (the names of its types, the keys of its state file), in UTF-8 and in UTF-16.
//   node standins_image_check.mjs PROGRAM TEST_BUILD
import fs from 'node:fs';

const STAND_INS = [
  { what: 'the network provider', marks: ['TARVOK_FAKE_WNET', 'FakeNetworkProvider', 'addResult', 'Local\\tarvok-fake-wnet'] },
  { what: 'the host-mirrored devices', marks: ['TARVOK_DEVICE_MIRROR', 'HostMirrorFileOps', 'FixedDeviceState'] },
  { what: 'the test update server', marks: ['TARVOK_TEST_UPDATE_BASE_URL'] },
  { what: 'the elevation prompt', marks: ['TARVOK_TEST_ELEVATION_PROMPT'] },
  { what: 'the blocks of the user-interface thread', marks: ['TARVOK_TEST_BLOCK_UI'] },
];

const [program, testBuild] = process.argv.slice(2);
if (!program || !testBuild) {
  console.error('usage: node standins_image_check.mjs PROGRAM TEST_BUILD');
  process.exit(2);
}
const has = (image, mark) => image.includes(Buffer.from(mark, 'utf8')) || image.includes(Buffer.from(mark, 'utf16le'));

const failures = [];
const images = [
  { path: program, wanted: false },
  { path: testBuild, wanted: true },
];
for (const { path, wanted } of images) {
  const image = fs.readFileSync(path);
  for (const { what, marks } of STAND_INS) {
    const wrong = marks.filter((mark) => has(image, mark) !== wanted);
    if (wrong.length) failures.push(`${path} ${wanted ? 'lacks' : 'carries'} ${what}: ${wrong.join(', ')}`);
  }
}
for (const line of failures) console.log(`FAIL: ${line}`);
if (failures.length) process.exit(1);
console.log(`ok: ${program} carries none of ${STAND_INS.length} stand-ins, ${testBuild} all of them`);
