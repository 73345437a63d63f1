// Runs the face-api detection network (tinyFaceDetector) on TensorFlow.js's wasm back end (one
// thread, SIMD) on one frame, prints what it finds and times it, so that Embedkit's own
// detector can be checked against the package's pipeline and compared for speed.
//
//   npm install            (in this folder; versions pinned in package.json)
//   node detect.mjs MODEL_DIR FRAME.ppm [INPUT_SIZE] [MIN_SCORE]
//
// MODEL_DIR holds tiny_face_detector_model-weights_manifest.json and tiny_face_detector_model.bin
// (a build tree's model/ folder). FRAME.ppm: a binary PPM (P6, 8 bits), as cv::imwrite writes
// it. INPUT_SIZE: the side the frame is scaled to (a multiple of 32, default 320); MIN_SCORE
// default 0.4. Prints the median of 20 detections after 3 warm-ups, then one line per face:
// score, left, top, right, bottom in frame pixels (continuous coordinates, not clipped).
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const require = createRequire(import.meta.url);
const tf = require('@tensorflow/tfjs');
const wasm = require('@tensorflow/tfjs-backend-wasm');
const faceapi = require('@vladmandic/face-api/dist/face-api.node-wasm.js');

const [modelDir, framePath, sizeArg, scoreArg] = process.argv.slice(2);
if (!modelDir || !framePath) {
  console.error('usage: node detect.mjs MODEL_DIR FRAME.ppm [INPUT_SIZE] [MIN_SCORE]');
  process.exit(2);
}
const inputSize = Number(sizeArg || 320);
const scoreThreshold = Number(scoreArg || 0.4);

// A binary PPM: "P6", width, height, maximum value, each followed by white space, then RGB rows.
function readPpm(path) {
  const bytes = readFileSync(path);
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(bytes[at]))) at += 1;
    if (bytes[at] === 0x23) { // a comment runs to the end of its line
      while (bytes[at] !== 0x0a) at += 1;
      continue;
    }
    let field = '';
    while (!/\s/.test(String.fromCharCode(bytes[at]))) field += String.fromCharCode(bytes[at++]);
    fields.push(field);
  }
  at += 1;
  const [magic, width, height, maxValue] = [fields[0], Number(fields[1]), Number(fields[2]), Number(fields[3])];
  if (magic !== 'P6' || maxValue !== 255 || bytes.length - at !== width * height * 3) {
    throw new Error(`${path}: expected a binary PPM with 8-bit values (P6, 255), found ${magic} ${maxValue} with ${bytes.length - at} bytes of pixels`);
  }
  return { width, height, pixels: new Int32Array(bytes.subarray(at)) };
}

wasm.setThreadsCount(1);
tf.env().set('WASM_HAS_SIMD_SUPPORT', true);
tf.env().set('WASM_HAS_MULTITHREAD_SUPPORT', false);
await tf.setBackend('wasm');
await tf.ready();

const manifest = JSON.parse(readFileSync(join(modelDir, 'tiny_face_detector_model-weights_manifest.json'), 'utf8'));
const entries = manifest.flatMap((group) => group.weights);
const buffers = manifest.flatMap((group) => group.paths.map((p) => readFileSync(join(modelDir, p))));
const joined = Buffer.concat(buffers);
const weightMap = tf.io.decodeWeights(joined.buffer.slice(joined.byteOffset, joined.byteOffset + joined.length), entries);
const net = new faceapi.TinyFaceDetector();
net.loadFromWeightMap(weightMap);

const frame = readPpm(framePath);
const input = tf.tensor3d(frame.pixels, [frame.height, frame.width, 3], 'int32');
const options = new faceapi.TinyFaceDetectorOptions({ inputSize, scoreThreshold });

const times = [];
let faces;
for (let i = 0; i < 23; i += 1) {
  const start = process.hrtime.bigint();
  faces = await net.locateFaces(input, options);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (i >= 3) times.push(ms);
}
times.sort((a, b) => a - b);
const median = (times[9] + times[10]) / 2;
console.log(`backend ${tf.getBackend()}, threads 1, SIMD ${tf.env().getBool('WASM_HAS_SIMD_SUPPORT')}, input ${inputSize}: median ${median.toFixed(2)} ms of 20 detections of a ${frame.width} x ${frame.height} frame`);
for (const face of faces) {
  const { box } = face;
  console.log([face.score, box.left, box.top, box.right, box.bottom].map((v) => v.toFixed(6)).join(' '));
}
