// The engine behind the Embedkit functions (internal; the tests reach the weight reader, the
// layers and the network directly).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace embedkit {

// A tensor as the weight files hold it: the manifest's shape, the values de-quantised to float.
struct Tensor {
    std::vector<int> shape;
    std::vector<float> values;
};
using WeightMap = std::map<std::string, Tensor>;

// The most bytes a model file may hold. The largest file of the package's models is the
// recognition network's weights (6,444,032 bytes); its detector's (SSD MobileNet, 5,616,957)
// and its landmark network's (356,840) are smaller. Some room above that, and no more: a file that can be read is read whole into
// memory, and anything larger (a disk image linked in by mistake) is no model of the package.
constexpr std::size_t kModelFileLimit = std::size_t(8) << 20;

// Reads path whole into bytes through the one way to read a file that someone else can
// replace (Common/SafeRead.h): only a regular file of at most kModelFileLimit bytes, so that a
// pipe or a link to /dev/zero in the model folder is refused at once instead of blocking the
// load for ever. False with error "<path> cannot be used: <why>" otherwise.
bool ReadModelBytes(const std::string& path, std::string& bytes, std::string& error);

// A file of the model as the package ships it.
struct ModelFile {
    const char* name;
    const char* sha256;  // lower-case hexadecimal
};
// Reads folder/file.name with ReadModelBytes and checks the SHA-256 of the bytes read, which
// are then the ones to use: the file is opened once, so nothing can replace it between the
// check and the use. False with error set otherwise.
bool ReadModelFile(const std::string& folder, const ModelFile& file, std::string& bytes, std::string& error);

// A tensor's shape as "[a,b,c]", for messages.
std::string ShapeText(const std::vector<int>& shape);
// Moves the values of tensor name out of weights when it has that shape; false with error
// "tensor <name> <shape> is missing" or "<name>: shape <found>, expected <shape>" otherwise.
bool TakeTensor(WeightMap& weights, const std::string& name, const std::vector<int>& shape, std::vector<float>& values,
                std::string& error);

// Gives the bytes of the file of that name, which a manifest names; false with error set.
using ModelFileSource = std::function<bool(const std::string& name, std::string& bytes, std::string& error)>;

// Parses a weights manifest (a JSON list of groups, each naming its binary files and its
// tensors in storage order: name, shape, dtype float32, optional uint8 or uint16 quantisation
// with value = min + scale x stored integer), manifestName naming it in the messages, and the
// binary files it names (plain names, never a path), taken from source. Every value must come
// out finite and the files must hold exactly what the manifest describes. False with error
// set (what was expected, what was found) otherwise.
bool ParseWeights(const std::string& manifestName, const std::string& manifest, const ModelFileSource& source,
                  WeightMap& weights, std::string& error);
// The same for the manifest at manifestPath and its files from the manifest's own folder, each
// read with ReadModelBytes.
bool ReadWeights(const std::string& manifestPath, WeightMap& weights, std::string& error);

// A network's weights from folder as the package ships them: its manifest and the weight
// files, each read once with ReadModelFile, the weights parsed from the very bytes checked
// (the checked manifest names only these files). False with error set otherwise.
bool ReadCheckedWeights(const std::string& folder, const ModelFile& manifest, const std::vector<ModelFile>& files,
                        WeightMap& weights, std::string& error);

// Feature maps: h x w pixels of c floats each, pixel by pixel (channels innermost), kept
// inside a zero border of one pixel so that a 3 x 3 convolution with "same" padding reads
// its neighbours without bounds tests.
struct Activation {
    int h = 0, w = 0, c = 0;
    std::vector<float> data;

    void Reset(int height, int width, int channels);  // all zero, border included
    // The border zero, the pixels inside left as they come: for an output that writes them all.
    // Keeps the memory of an earlier, larger shape.
    void Shape(int height, int width, int channels);
    int RowFloats() const { return (w + 2) * c; }
    // Pixel (y, x), -1 <= y <= h and -1 <= x <= w (the border).
    float* At(int y, int x) { return data.data() + (static_cast<size_t>(y + 1) * (w + 2) + (x + 1)) * c; }
    const float* At(int y, int x) const
    {
        return data.data() + (static_cast<size_t>(y + 1) * (w + 2) + (x + 1)) * c;
    }
};

// A convolution followed by the per-channel scale and bias of the network's scale layers,
// both folded into one set of weights: scale x (conv(x) + b) + beta = conv'(x) + b'.
struct ConvLayer {
    int size = 0, stride = 1, in = 0, out = 0;
    bool same = true;            // "same" padding (only for 3 x 3, stride 1), else "valid"
    std::vector<float> weights;  // [ky][kx][in][out]
    std::vector<float> bias;     // [out]

    int OutHeight(int h) const { return same ? h : (h - size) / stride + 1; }
    int OutWidth(int w) const { return same ? w : (w - size) / stride + 1; }
};

// Reads prefix/conv/filters [size, size, in, out], prefix/conv/bias, prefix/scale/weights and
// prefix/scale/biases [out] and folds them, taking the filters' values out of weights;
// false with error naming the tensor and both shapes when one is missing or shaped otherwise.
bool MakeConvLayer(WeightMap& weights, const std::string& prefix, int size, int in, int out, int stride,
                   bool same, ConvLayer& layer, std::string& error);

// The instruction sets the convolution kernels are compiled for.
enum class Isa { Sse2, Avx2, Avx512 };
bool IsaSupported(Isa isa);
Isa BestIsa();  // the widest this processor runs

// Runs the layer on in: out = relu?(conv(in) + bias), out reset to the layer's output size;
// or, with accumulate, out = relu?(out + conv(in) + bias) over the layer's output size, out
// then being at least that large with the layer's channel count (the residual connection).
// isa: the kernel to use (tests compare them), one that IsaSupported.
void RunConv(const ConvLayer& layer, const Activation& in, Activation& out, bool accumulate, bool relu,
             Isa isa = BestIsa());

// A 3 x 3 depthwise convolution, stride 1, "same" padding, no bias: each channel filtered by
// its own kernel (the first half of a depthwise separable convolution; A. G. Howard et al.,
// "MobileNets: Efficient convolutional neural networks for mobile vision applications", 2017).
struct DepthwiseLayer {
    int channels = 0;
    std::vector<float> weights;  // [ky][kx][channel]
};
// out = depthwise(in), out reset to in's size; isa as for RunConv.
void RunDepthwise(const DepthwiseLayer& layer, const Activation& in, Activation& out, Isa isa = BestIsa());

// Largest value of each 3 x 3 window at a stride of 2, "valid".
void MaxPool3(const Activation& in, Activation& out);
// Mean of each 2 x 2 window at a stride of 2, "valid", the channels continued with zeros up
// to channels (the down-sampling blocks' shortcut).
void AvgPool2(const Activation& in, Activation& out, int channels);

// The recognition network of the face-api package's faceRecognitionNet: a 7 x 7 stride-2
// convolution and 3 x 3 max pooling, then residual blocks of two 3 x 3 convolutions at 32,
// 64, 128 and 256 channels (each width entered by a down-sampling block whose shortcut is
// a 2 x 2 average, zero-padded in channels), global average pooling and a 256 -> 128 linear
// layer. Input: 150 x 150 RGB, (value - channel mean) / 255.
class CNetwork {
public:
    static constexpr int kInput = 150;
    static constexpr int kLength = 128;

    // Takes the layers from the weights read (moving their values out); false with error when
    // a tensor is missing, shaped otherwise than the architecture needs, or the file holds
    // tensors it does not use.
    bool Build(WeightMap& weights, std::string& error);
    // input: kInput x kInput x 3, normalised; writes kLength floats.
    void Forward(const Activation& input, float* out) const;
    // The weights' memory in bytes.
    size_t Bytes() const;

private:
    struct Block {
        ConvLayer conv1, conv2;
        bool down = false;
    };
    ConvLayer stem;
    std::vector<Block> blocks;
    std::vector<float> fc;  // [256][128]
};

// Where the square the network is shown lies around a detector's box: its side is scale x the
// box's width, its centre lies shift x the box's width below the box's centre.
struct CropGeometry {
    float scale;
    float shift;
};
extern const CropGeometry kCrop;  // the library's choice (see Embedkit.cpp)

// Puts that square into input (150 x 150 x 3, normalised): frame is width x height BGR, top
// row first; face = left, top, right, bottom inside the frame. Parts of the square beyond
// the frame continue its edge pixels.
void CutFace(const unsigned char* frame, int width, int height, const int* face, const CropGeometry& crop,
             Activation& input);

// A face the detection network found: its box in frame pixels as continuous coordinates (the
// left edge of the first column to the right edge of the last; the box may reach beyond the
// frame) and its score in [0, 1].
struct Detection {
    float left, top, right, bottom;
    float score;
};

// The detection network of the face-api package's tinyFaceDetector, a Tiny-YOLOv2-style
// single-shot detector (J. Redmon and A. Farhadi, "YOLO9000: Better, faster, stronger",
// CVPR 2017) with depthwise separable convolutions: a 3 x 3 "valid" convolution to 16
// channels, then five separable 3 x 3 convolutions (32 .. 512 channels), each followed by
// leaky rectification (slope 0.1) and 2 x 2 max pooling (stride 2, the last stride 1), and a
// 1 x 1 convolution to 5 anchors x (x, y, w, h, objectness) per cell of a grid of input / 32.
// Batch normalisation is folded into the files' biases. Input: the frame padded to a square
// at the bottom or right with black, scaled to size x size, (value - channel mean) / 255.
class CDetector {
public:
    static constexpr int kAnchors = 5;
    static constexpr float kMinScore = 0.4f;  // objectness a face needs
    static constexpr float kOverlap = 0.4f;   // IoU above which the weaker of two boxes goes
    static constexpr float kInside = 0.8f;    // share of a box inside a stronger one that drops it

    // Takes the layers from the weights read; false with error as CNetwork::Build.
    bool Build(WeightMap& weights, std::string& error);
    // The network's input for a frame (width x height BGR, top row first); size a multiple of 32.
    static void Prepare(const unsigned char* frame, int width, int height, int size, Activation& input);
    // The raw output: size / 32 cells square, channels anchor x 5 + (x, y, w, h, objectness)
    // (continued with zero channels up to a multiple of 16).
    void Forward(const Activation& input, Activation& out) const;
    // Faces with an objectness above kMinScore after the package's non-maximum suppression
    // (IoU above kOverlap), best first, boxes in frame pixels.
    std::vector<Detection> Locate(const unsigned char* frame, int width, int height, int size) const;
    // That suppression: detections sorted best first, every one overlapping a better one that
    // stays by an IoU above kOverlap dropped.
    static void Suppress(std::vector<Detection>& detections);
    size_t Bytes() const;

private:
    struct Separable {
        DepthwiseLayer depthwise;
        ConvLayer pointwise;  // 1 x 1, with the layer's bias
    };
    ConvLayer first;
    std::vector<Separable> separable;
    ConvLayer head;
};

// Drops every detection lying kInside or more (of its own area) inside a better-scored one: a
// second box on the chin or the forehead of a face already found. detections: best first.
void DropNested(std::vector<Detection>& detections);
// Takes a 150 x 150 BGR picture (rows of 450 bytes, top row first) to the network's input.
void NormaliseChip(const unsigned char* bgr, Activation& input);

// The 68-point landmark network of the face-api package's faceLandmark68Net: four dense
// blocks at 32, 64, 128 and 256 channels, each halving the picture (112 -> 56 -> 28 -> 14 -> 7)
// with its first convolution (a plain 3 x 3 one in the first block, depthwise-separable ones
// elsewhere) and followed by three depthwise-separable 3 x 3 convolutions, each fed the
// rectified sum of all the block's outputs before it (G. Huang et al., "Densely connected
// convolutional networks", CVPR 2017; A. Howard et al., "MobileNets", 2017); then a 7 x 7
// average and a 256 -> 136 linear layer. Input: 112 x 112 RGB, (value - channel mean) / 255.
class CLandmarkNet {
public:
    static constexpr int kInput = 112;
    static constexpr int kPoints = 68;

    // Takes the layers from the weights read (moving their values out); false with error when
    // a tensor is missing, shaped otherwise, or the file holds tensors the network does not use.
    bool Build(WeightMap& weights, std::string& error);
    // input: kInput x kInput x 3, normalised; writes 2 x kPoints floats, x and y of each point
    // as fractions of the input's side.
    void Forward(const Activation& input, float* out) const;
    size_t Bytes() const;

private:
    // A 3 x 3 depthwise convolution ([ky][kx][channel]) then a 1 x 1 one with the bias.
    struct Separable {
        int stride = 1;
        std::vector<float> depthwise;
        ConvLayer pointwise;
    };
    struct Block {
        ConvLayer plain;     // the first block's first convolution
        Separable conv[4];   // conv[0] unused in the first block
        bool first = false;
    };
    void RunBlock(const Block& block, const Activation& in, Activation& out) const;

    Block blocks[4];
    std::vector<float> fc;      // [256][136]
    std::vector<float> fcBias;  // [136]
};

// The 68 landmarks of the face at face[0..3] as the package finds them: the box cut out,
// padded with black to a square about its centre, scaled to 112 x 112 (bilinear, TensorFlow's
// sampling without half-pixel centres), the network's points mapped back. points: 136 floats,
// x and y in frame pixels. frame is width x height BGR, top row first; face inside it.
void FindLandmarks(const CLandmarkNet& net, const unsigned char* frame, int width, int height, const int* face,
                   float* points);

// The similarity transform (rotation, uniform scale, shift) that takes the face's landmarks to
// the places the recognition network's training chips hold them; false when the landmarks
// cannot be such a face (not finite, degenerate, or too far from the mean face's shape).
// chipToFrame: 2 x 3 matrix taking chip pixels to frame pixels.
bool ChipTransform(const float* points, double chipToFrame[6]);

// Puts the chip (150 x 150, normalised) of the frame under chipToFrame into input: bilinear,
// parts beyond the frame continuing its edge pixels.
void CutChip(const unsigned char* frame, int width, int height, const double chipToFrame[6], Activation& input);

class CEmbedkit {
public:
    // Loads the model from folder dir; false with error set.
    bool Load(const std::string& dir, std::string& error);
    // Embedkit_Describe with the arguments checked: the chip aligned by the face's landmarks,
    // or the crop around the box when they are unusable.
    void Describe(const unsigned char* frame, int width, int height, const int* face, float* out) const;
    // Embedkit_Landmarks with the arguments checked.
    void Landmarks(const unsigned char* frame, int width, int height, const int* face, float* points) const;
    const CNetwork& Network() const { return network; }
    const CLandmarkNet& LandmarkNet() const { return landmarks; }
    // For surveys of the crop (the quality tool); not while descriptions run.
    void SetCrop(const CropGeometry& geometry) { crop = geometry; }
    // Embedkit_Detect with the arguments checked: at most max faces, best first, boxes in
    // whole pixels inside the frame.
    int Detect(const unsigned char* frame, int width, int height, int* faces, float* scores, int max) const;
    const CDetector& Detector() const { return detector; }
    // The sides the detector scales a frame to (multiples of 32), the faces of all passes
    // pooled (see Detector.cpp); for surveys, not while detections run.
    static const std::vector<int> kDetectorInputs;
    void SetDetectorInputs(const std::vector<int>& sizes) { detectorInputs = sizes; }

    // For surveys (the quality tool): false describes every face from the crop around its box.
    void SetAligned(bool on) { aligned = on; }

private:
    CNetwork network;
    CLandmarkNet landmarks;
    CropGeometry crop = kCrop;
    CDetector detector;
    std::vector<int> detectorInputs = kDetectorInputs;
    bool aligned = true;
};

// The process-wide engine, or null before Embedkit_Creat and after Embedkit_Exit.
CEmbedkit* Engine();

}  // namespace embedkit
