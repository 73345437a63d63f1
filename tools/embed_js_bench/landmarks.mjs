// Prints the 68 landmarks the face-api package's own landmark network (faceLandmark68Net, on
// TensorFlow.js's wasm back end) finds in one face cut out of a picture, for checking
// Embedkit's landmark network against it.
//
//   npm install            (in this folder; versions pinned in package.json)
//   node landmarks.mjs MODEL_DIR FACE.rgb WIDTH HEIGHT
//
// MODEL_DIR holds face_landmark_68_model-weights_manifest.json and face_landmark_68_model.bin
// (a build tree's model/ folder). FACE.rgb: WIDTH x HEIGHT x 3 bytes, RGB, top row first: the
// detector's box cut out of the picture, as the package cuts it before the landmark network.
// Prints one line per point: x y in the cut-out's pixels.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const require = createRequire(import.meta.url);
const tf = require('@tensorflow/tfjs');
const wasm = require('@tensorflow/tfjs-backend-wasm');
const faceapi = require('@vladmandic/face-api/dist/face-api.node-wasm.js');

const [modelDir, facePath, widthText, heightText] = process.argv.slice(2);
if (!modelDir || !facePath || !widthText || !heightText) {
  console.error('usage: node landmarks.mjs MODEL_DIR FACE.rgb WIDTH HEIGHT');
  process.exit(2);
}
const width = Number(widthText);
const height = Number(heightText);

wasm.setThreadsCount(1);
tf.env().set('WASM_HAS_SIMD_SUPPORT', true);
tf.env().set('WASM_HAS_MULTITHREAD_SUPPORT', false);
await tf.setBackend('wasm');
await tf.ready();

const manifest = JSON.parse(readFileSync(join(modelDir, 'face_landmark_68_model-weights_manifest.json'), 'utf8'));
const entries = manifest.flatMap((group) => group.weights);
const buffers = manifest.flatMap((group) => group.paths.map((p) => readFileSync(join(modelDir, p))));
const joined = Buffer.concat(buffers);
const weightMap = tf.io.decodeWeights(joined.buffer.slice(joined.byteOffset, joined.byteOffset + joined.length), entries);
const net = new faceapi.FaceLandmark68Net();
net.loadFromWeightMap(weightMap);

const bytes = readFileSync(facePath);
if (bytes.length !== width * height * 3) {
  console.error(`${facePath}: ${bytes.length} bytes, expected ${width} x ${height} x 3 = ${width * height * 3}`);
  process.exit(2);
}
const input = tf.tensor3d(new Int32Array(bytes), [height, width, 3], 'int32');
const landmarks = await net.detectLandmarks(input);
for (const p of landmarks.positions) console.log(`${p.x.toFixed(5)} ${p.y.toFixed(5)}`);
