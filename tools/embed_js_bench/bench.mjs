// Times the face-api recognition network on TensorFlow.js's wasm back end (one thread, SIMD)
// for comparison with Embedkit's own forward pass, and can print the descriptor of one face
// so that the two implementations can be checked against each other.
//
//   npm install            (in this folder; versions pinned in package.json)
//   node bench.mjs MODEL_DIR [FACE.rgb]
//
// MODEL_DIR holds face_recognition_model-weights_manifest.json and face_recognition_model.bin
// (a build tree's model/ folder). FACE.rgb: 150 x 150 x 3 bytes, RGB, top row first; without
// it a synthetic face-sized picture is used. Prints the median of 40 descriptions after 3
// warm-ups, then the first descriptor's values.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const require = createRequire(import.meta.url);
const tf = require('@tensorflow/tfjs');
const wasm = require('@tensorflow/tfjs-backend-wasm');
const faceapi = require('@vladmandic/face-api/dist/face-api.node-wasm.js');

const [modelDir, facePath] = process.argv.slice(2);
if (!modelDir) {
  console.error('usage: node bench.mjs MODEL_DIR [FACE.rgb]');
  process.exit(2);
}

wasm.setThreadsCount(1);
tf.env().set('WASM_HAS_SIMD_SUPPORT', true);
tf.env().set('WASM_HAS_MULTITHREAD_SUPPORT', false);
await tf.setBackend('wasm');
await tf.ready();

const manifest = JSON.parse(readFileSync(join(modelDir, 'face_recognition_model-weights_manifest.json'), 'utf8'));
const entries = manifest.flatMap((group) => group.weights);
const buffers = manifest.flatMap((group) => group.paths.map((p) => readFileSync(join(modelDir, p))));
const joined = Buffer.concat(buffers);
const weightMap = tf.io.decodeWeights(joined.buffer.slice(joined.byteOffset, joined.byteOffset + joined.length), entries);
const net = new faceapi.FaceRecognitionNet();
net.loadFromWeightMap(weightMap);

let pixels;
if (facePath) {
  pixels = new Int32Array(readFileSync(facePath));
} else {
  pixels = new Int32Array(150 * 150 * 3);
  for (let i = 0; i < pixels.length; i += 1) pixels[i] = (i * 37 + Math.floor(i / 450) * 11) % 256;
}
const input = tf.tensor3d(pixels, [150, 150, 3], 'int32');

const times = [];
let descriptor;
for (let i = 0; i < 43; i += 1) {
  const start = process.hrtime.bigint();
  descriptor = await net.computeFaceDescriptor(input);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (i >= 3) times.push(ms);
}
times.sort((a, b) => a - b);
const median = (times[19] + times[20]) / 2;
console.log(`backend ${tf.getBackend()}, threads 1, SIMD ${tf.env().getBool('WASM_HAS_SIMD_SUPPORT')}: median ${median.toFixed(2)} ms of 40 descriptions`);
console.log(Array.from(descriptor).map((v) => v.toFixed(6)).join(' '));
