#include "io/stream_format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "io/atomic_file.h"
#include "mesh/messages.h"

// Layout (all integers little-endian):
//   header   "MLDS", u16 version, u16 flags (bit 0: per-split errors), u32 coarse vertices,
//            u32 coarse faces, u32 splits, u32 vertices and u32 faces at full detail,
//            f32 x3 box minimum, f32 x3 box maximum, f32 x3 centroid      (64 bytes)
//   records  u8 type, varint payload length, payload; a reader skips types it does not know
//     1 coarse mesh: f32 x3 per vertex, then u32 x3 per face
//     2 chunk of splits: varint split count, u8 decimals, u8 kept-position predictor, u8 x3
//       Rice parameters of the removed position, u8 x3 of the kept position, [u8 of the error],
//       then a bit stream (least significant bit first) with, per split:
//         kept vertex index           Bits(vertices) bits
//         right face, left face       1 bit each
//         moved faces                 a mask over the kept vertex's faces (ascending index)
//                                     when it has at most MaskedFaces, else a gamma-coded count
//                                     and that many indices into them
//         vr, then vl, when present   the index among the kept vertex's neighbours (ascending
//                                     vertex index), or their count and then the vertex index
//         removed position            per coordinate Rice(zigzag(C(removed) - C(kept now)))
//         kept position               per coordinate Rice(zigzag(C(kept) - prediction))
//         error, with flag bit 0      Rice(zigzag(O(error) - O(previous error in the chunk)))
//       where O is the float's bit pattern as an ordered integer, so that every difference is
//       exact, and C is O with decimals 0, else the integer n whose n / 10^decimals rounds to
//       the float; with decimals, a residual of 0 escapes to the float's 32 bits, for a value
//       no such n gives back, and every other residual is one more. The prediction is
//       C(kept now) (predictor 0) or 2 C(kept now) - C(removed) (predictor 1: the collapse put
//       the kept vertex halfway).

namespace
{

constexpr char Magic[4] = {'M', 'L', 'D', 'S'};
constexpr std::size_t HeaderBytes = 64;
constexpr std::uint16_t ErrorsFlag = 1;
constexpr std::uint8_t CoarseRecord = 1;
constexpr std::uint8_t ChunkRecord = 2;
// A kept vertex with at most this many faces names the moving ones by a mask.
constexpr std::size_t MaskedFaces = 32;
constexpr std::size_t FirstChunkSplits = 64;
// A Rice code whose quotient reaches this is written as a length and the bits instead.
constexpr std::uint32_t RiceEscape = 20;
constexpr std::uint32_t MaxRiceParameter = 40;
// The decimal coding tries six decimals, the line format's, and up to nine, which positions
// written to six significant digits need below 0.1; a chunk says which it took (0: bits).
constexpr int MaxDecimals = 9;
// Decimal codes, their predictions and residuals stay inside double's exact integers (2^53),
// which is all a page has.
constexpr double MaxDecimal = 562949953421312.0;  // 2^49
// No residual of a valid stream needs more bits than this.
constexpr unsigned MaxRiceBits = 53;

// Bits that write any value below n.
unsigned Bits(std::uint64_t n)
{
    return n <= 1 ? 0 : static_cast<unsigned>(std::bit_width(n - 1));
}

std::int64_t Ordered(float value)
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    if (bits & 0x80000000u)
        return -1 - static_cast<std::int64_t>(bits & 0x7fffffffu);
    return bits;
}

// The float of an ordered integer; false when it names none.
bool FromOrdered(std::int64_t ordered, float& value)
{
    if (ordered < -(std::int64_t{1} << 31) || ordered >= (std::int64_t{1} << 31))
        return false;
    const std::uint32_t bits = ordered >= 0
                                   ? static_cast<std::uint32_t>(ordered)
                                   : 0x80000000u | static_cast<std::uint32_t>(-1 - ordered);
    value = std::bit_cast<float>(bits);
    return true;
}

std::uint64_t ZigZag(std::int64_t value)
{
    return value >= 0 ? static_cast<std::uint64_t>(value) << 1
                      : ((static_cast<std::uint64_t>(-(value + 1))) << 1) | 1;
}

std::int64_t UnZigZag(std::uint64_t value)
{
    return (value & 1) ? -static_cast<std::int64_t>(value >> 1) - 1
                       : static_cast<std::int64_t>(value >> 1);
}

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutVec3(std::vector<std::uint8_t>& out, const Vec3& p)
{
    for (const float c : {p.x, p.y, p.z}) PutU32(out, std::bit_cast<std::uint32_t>(c));
}

void PutVarint(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    while (value >= 0x80)
    {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

std::uint32_t GetU32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

Vec3 GetVec3(const std::uint8_t* at)
{
    return {std::bit_cast<float>(GetU32(at)), std::bit_cast<float>(GetU32(at + 4)),
            std::bit_cast<float>(GetU32(at + 8))};
}

// A varint at the position, which it advances; false when the bytes end first or it does not
// fit 64 bits.
bool GetVarint(std::span<const std::uint8_t> bytes, std::size_t& at, std::uint64_t& value)
{
    value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7)
    {
        if (at >= bytes.size())
            return false;
        const std::uint8_t byte = bytes[at++];
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
            return shift < 63 || byte <= 1;
    }
    return false;
}

class BitWriter
{
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    ~BitWriter() { flush(); }

    void put(std::uint64_t value, unsigned bits)
    {
        for (unsigned done = 0; done < bits;)
        {
            // used_ stays below 8 between pieces, so 56 more bits always fit the buffer.
            const unsigned take = std::min(bits - done, 56u);
            const std::uint64_t piece = (value >> done) & ((std::uint64_t{1} << take) - 1);
            buffer_ |= piece << used_;
            used_ += take;
            done += take;
            while (used_ >= 8)
            {
                out_.push_back(static_cast<std::uint8_t>(buffer_));
                buffer_ >>= 8;
                used_ -= 8;
            }
        }
    }

    void putRice(std::uint64_t value, unsigned k)
    {
        const std::uint64_t quotient = value >> k;
        if (quotient < RiceEscape)
        {
            put((std::uint64_t{1} << quotient) - 1, static_cast<unsigned>(quotient) + 1);
            put(value, k);
            return;
        }
        put((std::uint64_t{1} << RiceEscape) - 1, RiceEscape);
        const auto length = static_cast<unsigned>(std::bit_width(value));
        put(length, 6);
        put(value, length);
    }

    // Elias gamma of a value of at least 1.
    void putGamma(std::uint64_t value)
    {
        const auto length = static_cast<unsigned>(std::bit_width(value));
        put(0, length - 1);
        put(1, 1);
        put(value, length - 1);
    }

    void flush()
    {
        if (used_ > 0)
            out_.push_back(static_cast<std::uint8_t>(buffer_));
        buffer_ = 0;
        used_ = 0;
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t buffer_ = 0;
    unsigned used_ = 0;
};

// Reads what BitWriter wrote; past the end every read fails and ok() turns false.
class BitReader
{
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }

    std::uint64_t get(unsigned bits)
    {
        std::uint64_t value = 0;
        for (unsigned done = 0; done < bits; ++done)
        {
            if (position_ >= bytes_.size() * 8)
            {
                ok_ = false;
                return 0;
            }
            value |= static_cast<std::uint64_t>((bytes_[position_ >> 3] >> (position_ & 7)) & 1)
                     << done;
            ++position_;
        }
        return value;
    }

    std::uint64_t getRice(unsigned k)
    {
        std::uint64_t quotient = 0;
        while (quotient < RiceEscape && get(1) == 1 && ok_) ++quotient;
        if (quotient < RiceEscape)
            return (quotient << k) | get(k);
        const auto length = static_cast<unsigned>(get(6));
        if (length > MaxRiceBits)
        {
            ok_ = false;
            return 0;
        }
        return get(length);
    }

    std::uint64_t getGamma()
    {
        unsigned zeros = 0;
        while (ok_ && get(1) == 0)
        {
            if (++zeros > 63)
            {
                ok_ = false;
                return 0;
            }
        }
        return (std::uint64_t{1} << zeros) | get(zeros);
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

// The kept vertex's neighbours at a level: the other corners of its faces, ascending, each once.
std::vector<std::uint32_t> NeighboursOf(const StreamLevel& level, std::uint32_t kept)
{
    std::vector<std::uint32_t> neighbours;
    for (const std::uint32_t face : level.facesAround[kept])
    {
        for (int k = 0; k < 3; ++k)
        {
            const std::uint32_t corner = level.faces[3 * face + k];
            if (corner != kept)
                neighbours.push_back(corner);
        }
    }
    std::sort(neighbours.begin(), neighbours.end());
    neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
    return neighbours;
}

void AddFace(StreamLevel& level, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    const auto face = static_cast<std::uint32_t>(level.faces.size() / 3);
    level.faces.insert(level.faces.end(), {a, b, c});
    for (const std::uint32_t corner : {a, b, c})
    {
        auto& around = level.facesAround[corner];
        if (around.empty() || around.back() != face)
            around.push_back(face);
    }
}

// A split decoded or about to be encoded, in the level's indices.
struct SplitStep
{
    std::uint32_t kept = 0;
    Vec3 removedPosition;
    Vec3 keptPosition;
    std::vector<std::uint32_t> moved;  // face indices, ascending
    bool hasRight = false;
    bool hasLeft = false;
    std::uint32_t right = 0;
    std::uint32_t left = 0;
};

// Applies the split to the level, as RestoreLastCollapse does to a Mesh: moved faces change
// their kept corners to the new vertex, then the right and the left face are appended.
void ApplySplit(StreamLevel& level, const SplitStep& step)
{
    const auto removed = static_cast<std::uint32_t>(level.positions.size());
    level.positions.push_back(step.removedPosition);
    level.positions[step.kept] = step.keptPosition;
    level.facesAround.emplace_back();
    auto& keptFaces = level.facesAround[step.kept];
    auto& removedFaces = level.facesAround.back();
    for (const std::uint32_t face : step.moved)
    {
        for (int k = 0; k < 3; ++k)
        {
            if (level.faces[3 * face + k] == step.kept)
                level.faces[3 * face + k] = removed;
        }
        removedFaces.push_back(face);
    }
    // Both lists ascending: the moved ones go in one merge-like pass.
    std::size_t write = 0;
    std::size_t next = 0;
    for (const std::uint32_t face : keptFaces)
    {
        if (next < step.moved.size() && step.moved[next] == face)
        {
            ++next;
            continue;
        }
        keptFaces[write++] = face;
    }
    keptFaces.resize(write);
    if (step.hasRight)
        AddFace(level, removed, step.kept, step.right);
    if (step.hasLeft)
        AddFace(level, step.kept, removed, step.left);
}

StreamHeader HeaderOf(const StreamLevel& level, std::uint32_t coarseVertices,
                      std::uint32_t coarseFaces, std::uint32_t splits, bool hasErrors)
{
    StreamHeader header;
    header.version = StreamVersion;
    header.hasErrors = hasErrors;
    header.coarseVertices = coarseVertices;
    header.coarseFaces = coarseFaces;
    header.splits = splits;
    header.vertices = static_cast<std::uint32_t>(level.positions.size());
    header.faces = static_cast<std::uint32_t>(level.faces.size() / 3);
    const float big = std::numeric_limits<float>::max();
    header.boxMin = {big, big, big};
    header.boxMax = {-big, -big, -big};
    double sum[3] = {0.0, 0.0, 0.0};
    for (const Vec3& p : level.positions)
    {
        header.boxMin = {std::min(header.boxMin.x, p.x), std::min(header.boxMin.y, p.y),
                         std::min(header.boxMin.z, p.z)};
        header.boxMax = {std::max(header.boxMax.x, p.x), std::max(header.boxMax.y, p.y),
                         std::max(header.boxMax.z, p.z)};
        sum[0] += static_cast<double>(p.x);
        sum[1] += static_cast<double>(p.y);
        sum[2] += static_cast<double>(p.z);
    }
    const double count =
        level.positions.empty() ? 1.0 : static_cast<double>(level.positions.size());
    header.centroid = {static_cast<float>(sum[0] / count), static_cast<float>(sum[1] / count),
                       static_cast<float>(sum[2] / count)};
    return header;
}

void PutHeader(std::vector<std::uint8_t>& out, const StreamHeader& header)
{
    out.insert(out.end(), std::begin(Magic), std::end(Magic));
    PutU16(out, header.version);
    PutU16(out, header.hasErrors ? ErrorsFlag : 0);
    for (const std::uint32_t count :
         {header.coarseVertices, header.coarseFaces, header.splits, header.vertices, header.faces})
        PutU32(out, count);
    PutVec3(out, header.boxMin);
    PutVec3(out, header.boxMax);
    PutVec3(out, header.centroid);
}

void PutRecord(std::vector<std::uint8_t>& out, std::uint8_t type,
               const std::vector<std::uint8_t>& payload)
{
    out.push_back(type);
    PutVarint(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
}

// What the bit stream holds of one split besides its positions.
struct EncodedSplit
{
    SplitStep step;
    std::uint32_t vertices = 0;  // before the split
    std::vector<std::uint32_t> keptFaces;
    std::vector<std::uint32_t> neighbours;
    Vec3 keptNow;
    float error = 0.0f;
};

// The integer a coordinate is coded as: its ordered bits (decimals 0), or the nearest multiple
// of 10^-decimals, which must give the float back exactly. The line format writes six decimals,
// so its positions take the decimal coding, whose differences are far smaller than the bits'.
double DecimalScale(int decimals)
{
    double scale = 1.0;
    for (int d = 0; d < decimals; ++d) scale *= 10.0;
    return scale;
}

// Any float as an integer: the base of a prediction, which need not be exact.
std::int64_t Base(float value, int decimals)
{
    if (decimals == 0)
        return Ordered(value);
    const double scaled = static_cast<double>(value) * DecimalScale(decimals);
    if (!(std::fabs(scaled) < MaxDecimal))
        return 0;
    return static_cast<std::int64_t>(std::floor(scaled + 0.5));
}

bool Dequantise(std::int64_t coded, int decimals, float& value)
{
    if (decimals == 0)
        return FromOrdered(coded, value);
    if (coded >= (std::int64_t{1} << 53) || coded <= -(std::int64_t{1} << 53))
        return false;
    value = static_cast<float>(static_cast<double>(coded) / DecimalScale(decimals));
    return true;
}

// The exact coding of a float; false when the decimals do not give it back.
bool Quantise(float value, int decimals, std::int64_t& coded)
{
    coded = Base(value, decimals);
    float back = 0.0f;
    return Dequantise(coded, decimals, back) &&
           std::bit_cast<std::uint32_t>(back) == std::bit_cast<std::uint32_t>(value);
}

std::int64_t KeptPrediction(int predictor, std::int64_t keptNow, std::int64_t removed)
{
    return predictor == 0 ? keptNow : 2 * keptNow - removed;
}

unsigned BestRiceParameter(const std::vector<std::uint64_t>& values, std::uint64_t& bits)
{
    unsigned best = 0;
    bits = std::numeric_limits<std::uint64_t>::max();
    for (unsigned k = 0; k <= MaxRiceParameter; ++k)
    {
        std::uint64_t total = 0;
        for (const std::uint64_t value : values)
        {
            const std::uint64_t quotient = value >> k;
            total +=
                quotient < RiceEscape ? quotient + 1 + k : RiceEscape + 6 + std::bit_width(value);
        }
        if (total < bits)
        {
            bits = total;
            best = k;
        }
    }
    return best;
}

float Coordinate(const Vec3& p, int c)
{
    return c == 0 ? p.x : (c == 1 ? p.y : p.z);
}

void PutOpposite(BitWriter& bits, const EncodedSplit& split, std::uint32_t vertex)
{
    const auto& neighbours = split.neighbours;
    const auto found = std::lower_bound(neighbours.begin(), neighbours.end(), vertex);
    const unsigned width = Bits(neighbours.size() + 1);
    if (found != neighbours.end() && *found == vertex)
    {
        bits.put(static_cast<std::uint64_t>(found - neighbours.begin()), width);
        return;
    }
    bits.put(neighbours.size(), width);
    bits.put(vertex, Bits(split.vertices + 1));
}

// The residuals of a chunk's positions under one coding, and their Rice parameters.
struct PositionColumns
{
    int decimals = 0;
    int predictor = 0;
    std::vector<std::uint64_t> removed[3];
    std::vector<std::uint64_t> kept[3];
    unsigned removedK[3] = {0, 0, 0};
    unsigned keptK[3] = {0, 0, 0};
    std::uint64_t bits = 0;
    std::size_t escapes = 0;
};

// False when the coding cannot give every position of the chunk back exactly.
bool CodePositions(const std::vector<EncodedSplit>& splits, PositionColumns& columns)
{
    const int decimals = columns.decimals;
    for (const EncodedSplit& split : splits)
    {
        for (int c = 0; c < 3; ++c)
        {
            const std::int64_t now = Base(Coordinate(split.keptNow, c), decimals);
            const float removed = Coordinate(split.step.removedPosition, c);
            const float kept = Coordinate(split.step.keptPosition, c);
            std::int64_t gone = 0;
            std::int64_t target = 0;
            const bool goneExact = Quantise(removed, decimals, gone);
            const bool targetExact = Quantise(kept, decimals, target);
            // A value that the decimals do not give back is an escape (0) and its bits; the
            // prediction from it takes its nearest decimal code, as the reader does.
            if (!goneExact)
                gone = Base(removed, decimals);
            columns.escapes += (goneExact ? 0 : 1) + (targetExact ? 0 : 1);
            const std::uint64_t shift = decimals == 0 ? 0 : 1;
            columns.removed[c].push_back(goneExact ? ZigZag(gone - now) + shift : 0);
            columns.kept[c].push_back(
                targetExact ? ZigZag(target - KeptPrediction(columns.predictor, now, gone)) + shift
                            : 0);
        }
    }
    columns.bits += 32 * columns.escapes;
    for (int c = 0; c < 3; ++c)
    {
        std::uint64_t bits = 0;
        columns.removedK[c] = BestRiceParameter(columns.removed[c], bits);
        columns.bits += bits;
        columns.keptK[c] = BestRiceParameter(columns.kept[c], bits);
        columns.bits += bits;
    }
    return true;
}

std::vector<std::uint8_t> EncodeChunk(const std::vector<EncodedSplit>& splits, bool hasErrors)
{
    PositionColumns best;
    best.bits = std::numeric_limits<std::uint64_t>::max();
    for (const int decimals : {0, 6, 7, 8, MaxDecimals})
    {
        for (int predictor = 0; predictor < 2; ++predictor)
        {
            PositionColumns columns;
            columns.decimals = decimals;
            columns.predictor = predictor;
            if (CodePositions(splits, columns) && columns.bits < best.bits)
                best = std::move(columns);
        }
    }
    std::vector<std::uint64_t> errors;
    float previousError = 0.0f;
    for (const EncodedSplit& split : splits)
    {
        errors.push_back(ZigZag(Ordered(split.error) - Ordered(previousError)));
        previousError = split.error;
    }
    std::uint64_t unused = 0;
    const unsigned errorK = BestRiceParameter(errors, unused);

    std::vector<std::uint8_t> payload;
    PutVarint(payload, splits.size());
    payload.push_back(static_cast<std::uint8_t>(best.decimals));
    payload.push_back(static_cast<std::uint8_t>(best.predictor));
    for (int c = 0; c < 3; ++c) payload.push_back(static_cast<std::uint8_t>(best.removedK[c]));
    for (int c = 0; c < 3; ++c) payload.push_back(static_cast<std::uint8_t>(best.keptK[c]));
    if (hasErrors)
        payload.push_back(static_cast<std::uint8_t>(errorK));
    {
        BitWriter bits(payload);
        for (std::size_t i = 0; i < splits.size(); ++i)
        {
            const EncodedSplit& split = splits[i];
            const SplitStep& step = split.step;
            bits.put(step.kept, Bits(split.vertices));
            bits.put(step.hasRight ? 1 : 0, 1);
            bits.put(step.hasLeft ? 1 : 0, 1);
            const auto& faces = split.keptFaces;
            if (faces.size() <= MaskedFaces)
            {
                std::size_t next = 0;
                for (const std::uint32_t face : faces)
                {
                    const bool moves = next < step.moved.size() && step.moved[next] == face;
                    next += moves ? 1 : 0;
                    bits.put(moves ? 1 : 0, 1);
                }
            }
            else
            {
                bits.putGamma(step.moved.size() + 1);
                for (const std::uint32_t face : step.moved)
                {
                    const auto at = std::lower_bound(faces.begin(), faces.end(), face);
                    bits.put(static_cast<std::uint64_t>(at - faces.begin()), Bits(faces.size()));
                }
            }
            if (step.hasRight)
                PutOpposite(bits, split, step.right);
            if (step.hasLeft)
                PutOpposite(bits, split, step.left);
            const auto putCoordinate =
                [&bits, &best](std::uint64_t residual, unsigned k, float value)
            {
                bits.putRice(residual, k);
                if (residual == 0 && best.decimals != 0)
                    bits.put(std::bit_cast<std::uint32_t>(value), 32);
            };
            for (int c = 0; c < 3; ++c)
                putCoordinate(best.removed[c][i], best.removedK[c],
                              Coordinate(step.removedPosition, c));
            for (int c = 0; c < 3; ++c)
                putCoordinate(best.kept[c][i], best.keptK[c], Coordinate(step.keptPosition, c));
            if (hasErrors)
                bits.putRice(errors[i], errorK);
        }
    }
    return payload;
}

bool CannotEncode(const std::string& name, std::size_t split, const char* why)
{
    Say("ERROR: Cannot encode %s: split %zu %s\n", name.c_str(), split + 1, why);
    return false;
}

}  // namespace

StreamSource StreamSourceFromMesh(const Mesh& mesh)
{
    StreamSource source;
    for (const Vertex* vertex : mesh.vertices)
        source.vertices.push_back({vertex->id, vertex->position});
    for (const Face* face : mesh.faces)
        source.faces.push_back(
            {face->vertices[0]->id, face->vertices[1]->id, face->vertices[2]->id});
    source.splits.reserve(mesh.splits.size());
    for (const VSplit* it : mesh.splits)
    {
        const VSplit& record = *it;
        StreamSource::Split split;
        split.removedPosition = record.removedPosition;
        split.keptPosition = record.keptPosition;
        split.removedId = record.removedId;
        split.keptId = record.keptId;
        split.leftId = record.leftId;
        split.rightId = record.rightId;
        for (const RingElement& element : record.ring)
        {
            StreamSource::RingIds ids;
            for (const int id : element) ids.ids[ids.count++] = id;
            split.ring.push_back(ids);
        }
        source.splits.push_back(std::move(split));
    }
    std::reverse(source.splits.begin(), source.splits.end());
    return source;
}

bool EncodeStream(const StreamSource& source, std::vector<std::uint8_t>& bytes,
                  std::size_t chunkSplits, const std::string& name)
{
    bytes.clear();
    StreamLevel level;
    std::unordered_map<int, std::uint32_t> indexOf;
    std::vector<int> ids;
    for (const auto& vertex : source.vertices)
    {
        if (!indexOf.emplace(vertex.id, static_cast<std::uint32_t>(ids.size())).second)
        {
            Say("ERROR: Cannot encode %s: vertex id %d is used twice\n", name.c_str(), vertex.id);
            return false;
        }
        ids.push_back(vertex.id);
        level.positions.push_back(vertex.position);
    }
    level.facesAround.resize(level.positions.size());
    for (const auto& face : source.faces)
    {
        const auto a = indexOf.find(face[0]);
        const auto b = indexOf.find(face[1]);
        const auto c = indexOf.find(face[2]);
        if (a != indexOf.end() && b != indexOf.end() && c != indexOf.end())
            AddFace(level, a->second, b->second, c->second);
    }
    std::vector<std::uint8_t> coarse;
    for (const Vec3& p : level.positions) PutVec3(coarse, p);
    for (const std::uint32_t corner : level.faces) PutU32(coarse, corner);
    const auto coarseVertices = static_cast<std::uint32_t>(level.positions.size());
    const auto coarseFaces = static_cast<std::uint32_t>(level.faces.size() / 3);

    std::vector<std::vector<std::uint8_t>> chunks;
    std::vector<EncodedSplit> pending;
    // The first chunks are small, so that a page refines soon after the coarse mesh; each
    // doubles the one before up to the limit.
    std::size_t chunkLimit = FirstChunkSplits;
    const auto find = [&indexOf](int id, std::uint32_t& index)
    {
        const auto it = indexOf.find(id);
        if (it == indexOf.end())
            return false;
        index = it->second;
        return true;
    };
    for (std::size_t s = 0; s < source.splits.size(); ++s)
    {
        const StreamSource::Split& record = source.splits[s];
        EncodedSplit split;
        SplitStep& step = split.step;
        const bool hasLeftVertex = find(record.leftId, step.left);
        const bool hasRightVertex = find(record.rightId, step.right);
        if (!find(record.keptId, step.kept) || (!hasLeftVertex && !hasRightVertex))
            return CannotEncode(name, s, "names a kept or opposite vertex that is not there");
        if (indexOf.contains(record.removedId))
            return CannotEncode(name, s, "re-creates a vertex that is there");
        const auto removed = static_cast<std::uint32_t>(level.positions.size());
        split.vertices = removed;
        indexOf.emplace(record.removedId, removed);
        ids.push_back(record.removedId);
        // An opposite id that is the removed one names the new vertex, as FindVertex finds it
        // once the vertex is back.
        step.hasLeft = record.leftId != -1 && find(record.leftId, step.left);
        step.hasRight = record.rightId != -1 && find(record.rightId, step.right);
        step.removedPosition = record.removedPosition;
        step.keptPosition = record.keptPosition;
        split.keptNow = level.positions[step.kept];
        split.keptFaces = level.facesAround[step.kept];
        split.neighbours = NeighboursOf(level, step.kept);
        split.error = source.hasErrors ? record.error : 0.0f;
        for (const std::uint32_t face : split.keptFaces)
        {
            StreamSource::RingIds others;
            for (int k = 0; k < 3; ++k)
            {
                const std::uint32_t corner = level.faces[3 * face + k];
                const int id = ids[corner];
                if (corner == step.kept ||
                    std::find(others.ids.begin(), others.ids.begin() + others.count, id) !=
                        others.ids.begin() + others.count)
                    continue;
                others.ids[others.count++] = id;
            }
            // At most three ids: an insertion sort.
            for (std::uint8_t i = 1; i < others.count; ++i)
            {
                for (std::uint8_t j = i; j > 0 && others.ids[j - 1] > others.ids[j]; --j)
                    std::swap(others.ids[j - 1], others.ids[j]);
            }
            const bool inRing = std::any_of(record.ring.begin(), record.ring.end(),
                                            [&others](const StreamSource::RingIds& element)
                                            {
                                                return element.count == others.count &&
                                                       std::equal(others.ids.begin(),
                                                                  others.ids.begin() + others.count,
                                                                  element.ids.begin());
                                            });
            if (inRing)
                step.moved.push_back(face);
        }
        ApplySplit(level, step);
        pending.push_back(std::move(split));
        if (pending.size() >= std::min(chunkSplits, chunkLimit) || s + 1 == source.splits.size())
        {
            chunks.push_back(EncodeChunk(pending, source.hasErrors));
            pending.clear();
            chunkLimit = std::min(chunkSplits, 2 * chunkLimit);
        }
    }

    PutHeader(bytes, HeaderOf(level, coarseVertices, coarseFaces,
                              static_cast<std::uint32_t>(source.splits.size()), source.hasErrors));
    PutRecord(bytes, CoarseRecord, coarse);
    for (const auto& chunk : chunks) PutRecord(bytes, ChunkRecord, chunk);
    return true;
}

bool WriteStreamFile(const std::string& path, const StreamSource& source)
{
    std::vector<std::uint8_t> bytes;
    if (!EncodeStream(source, bytes, StreamChunkSplits, path))
        return false;
    return WriteFileAtomically(
        path, [&bytes](std::FILE* file)
        { return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(); });
}

namespace
{

bool NotAStream(const char* why)
{
    Say("ERROR: Not a meshlod stream: %s\n", why);
    return false;
}

}  // namespace

bool StreamReader::Read(std::span<const std::uint8_t> bytes)
{
    while (stage_ != Stage::Done)
    {
        const auto rest = bytes.subspan(std::min(consumed_, bytes.size()));
        if (stage_ == Stage::Header)
        {
            if (rest.size() >= sizeof Magic && std::memcmp(rest.data(), Magic, sizeof Magic) != 0)
                return NotAStream("it does not start with MLDS");
            if (rest.size() < HeaderBytes)
                return true;
            if (!readHeader(rest))
                return false;
            consumed_ += HeaderBytes;
            continue;
        }
        std::size_t at = 0;
        std::uint64_t length = 0;
        if (rest.empty())
            return true;
        at = 1;
        if (!GetVarint(rest, at, length))
        {
            if (rest.size() - 1 >= 10)
                return NotAStream("a record's length is not a number");
            return true;
        }
        if (length > rest.size() - at)
            return true;
        if (!readRecord(rest[0], rest.subspan(at, length)))
            return false;
        consumed_ += at + length;
    }
    return true;
}

bool StreamReader::readHeader(std::span<const std::uint8_t> bytes)
{
    const std::uint16_t version = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
    if (version != StreamVersion)
    {
        Say("ERROR: Not a meshlod stream of version %u: it is of version %u\n", StreamVersion,
            version);
        return false;
    }
    const std::uint16_t flags = static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8);
    header_.version = version;
    header_.hasErrors = (flags & ErrorsFlag) != 0;
    header_.coarseVertices = GetU32(&bytes[8]);
    header_.coarseFaces = GetU32(&bytes[12]);
    header_.splits = GetU32(&bytes[16]);
    header_.vertices = GetU32(&bytes[20]);
    header_.faces = GetU32(&bytes[24]);
    header_.boxMin = GetVec3(&bytes[28]);
    header_.boxMax = GetVec3(&bytes[40]);
    header_.centroid = GetVec3(&bytes[52]);
    if (static_cast<std::uint64_t>(header_.coarseVertices) + header_.splits != header_.vertices ||
        header_.faces < header_.coarseFaces ||
        header_.faces - header_.coarseFaces > 2 * static_cast<std::uint64_t>(header_.splits))
        return NotAStream("the header's counts do not add up");
    stage_ = Stage::Coarse;
    return true;
}

bool StreamReader::readRecord(std::uint8_t type, std::span<const std::uint8_t> payload)
{
    if (type == CoarseRecord)
    {
        if (stage_ != Stage::Coarse)
            return NotAStream("a second coarse mesh");
        return readCoarse(payload);
    }
    if (type == ChunkRecord)
    {
        if (stage_ != Stage::Splits)
            return NotAStream("splits before the coarse mesh");
        return readChunk(payload);
    }
    return true;
}

bool StreamReader::readCoarse(std::span<const std::uint8_t> payload)
{
    const std::uint64_t vertices = header_.coarseVertices;
    const std::uint64_t faces = header_.coarseFaces;
    if (payload.size() != 12 * vertices + 12 * faces)
        return NotAStream("the coarse mesh is not of the header's size");
    // Nothing is reserved for the header's counts, which a spoilt header may make huge: the
    // level grows with the splits read, each of which takes at least a byte.
    level_.facesAround.resize(vertices);
    for (std::size_t v = 0; v < vertices; ++v)
        level_.positions.push_back(GetVec3(&payload[12 * v]));
    const std::uint8_t* corners = payload.data() + 12 * vertices;
    for (std::size_t f = 0; f < faces; ++f)
    {
        const std::uint32_t a = GetU32(corners + 12 * f);
        const std::uint32_t b = GetU32(corners + 12 * f + 4);
        const std::uint32_t c = GetU32(corners + 12 * f + 8);
        if (a >= vertices || b >= vertices || c >= vertices)
            return NotAStream("a coarse face names a vertex that is not there");
        AddFace(level_, a, b, c);
    }
    stage_ = header_.splits == 0 ? Stage::Done : Stage::Splits;
    return true;
}

namespace
{

// An opposite vertex as PutOpposite wrote it; false when it names none.
bool GetOpposite(BitReader& bits, const std::vector<std::uint32_t>& neighbours,
                 std::uint32_t vertices, std::uint32_t& vertex)
{
    const std::uint64_t ordinal = bits.get(Bits(neighbours.size() + 1));
    if (ordinal < neighbours.size())
    {
        vertex = neighbours[ordinal];
        return true;
    }
    const std::uint64_t index = bits.get(Bits(vertices + 1));
    vertex = static_cast<std::uint32_t>(index);
    return ordinal == neighbours.size() && index <= vertices;
}

// A float from its residual and prediction, or its bits after an escape; code is what later
// predictions take from it. False when the sum names no float.
bool Restore(BitReader& bits, unsigned k, std::int64_t prediction, int decimals, std::int64_t& code,
             float& value)
{
    std::uint64_t residual = bits.getRice(k);
    if (decimals != 0)
    {
        if (residual == 0)
        {
            value = std::bit_cast<float>(static_cast<std::uint32_t>(bits.get(32)));
            code = Base(value, decimals);
            return true;
        }
        --residual;
    }
    const std::int64_t delta = UnZigZag(residual);
    if (delta > (std::int64_t{1} << 60) || delta < -(std::int64_t{1} << 60) ||
        prediction > (std::int64_t{1} << 60) || prediction < -(std::int64_t{1} << 60))
        return false;
    code = prediction + delta;
    return Dequantise(code, decimals, value);
}

}  // namespace

bool StreamReader::readChunk(std::span<const std::uint8_t> payload)
{
    std::size_t at = 0;
    std::uint64_t count = 0;
    if (!GetVarint(payload, at, count) || count == 0 || count > header_.splits - splits_.size())
        return NotAStream("a chunk holds more splits than the header has left");
    const std::size_t parameters = header_.hasErrors ? 9 : 8;
    if (payload.size() - at < parameters)
        return NotAStream("a chunk ends in its parameters");
    const int decimals = payload[at];
    const std::uint8_t predictor = payload[at + 1];
    const std::uint8_t* k = &payload[at + 2];
    if (decimals > MaxDecimals || predictor > 1 ||
        std::any_of(k, k + parameters - 2, [](std::uint8_t p) { return p > MaxRiceParameter; }))
        return NotAStream("a chunk's parameters are out of range");
    BitReader bits(payload.subspan(at + parameters));
    float previousError = 0.0f;
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const auto vertices = static_cast<std::uint32_t>(level_.positions.size());
        SplitStep step;
        step.kept = static_cast<std::uint32_t>(bits.get(Bits(vertices)));
        step.hasRight = bits.get(1) == 1;
        step.hasLeft = bits.get(1) == 1;
        if (!bits.ok() || step.kept >= vertices)
            return NotAStream("a split names a kept vertex that is not there");
        const std::vector<std::uint32_t>& faces = level_.facesAround[step.kept];
        if (faces.size() <= MaskedFaces)
        {
            for (const std::uint32_t face : faces)
            {
                if (bits.get(1) == 1)
                    step.moved.push_back(face);
            }
        }
        else
        {
            const std::uint64_t moved = bits.getGamma() - 1;
            if (moved > faces.size())
                return NotAStream("a split moves more faces than there are");
            for (std::uint64_t m = 0; m < moved && bits.ok(); ++m)
            {
                const std::uint64_t ordinal = bits.get(Bits(faces.size()));
                if (ordinal >= faces.size() ||
                    (!step.moved.empty() && faces[ordinal] <= step.moved.back()))
                    return NotAStream("a split's moved faces are not in order");
                step.moved.push_back(faces[ordinal]);
            }
        }
        const std::vector<std::uint32_t> neighbours = NeighboursOf(level_, step.kept);
        if ((step.hasRight && !GetOpposite(bits, neighbours, vertices, step.right)) ||
            (step.hasLeft && !GetOpposite(bits, neighbours, vertices, step.left)))
            return NotAStream("a split names an opposite vertex that is not there");
        if (!step.hasRight && !step.hasLeft)
            return NotAStream("a split re-creates no face");
        const std::size_t newFaces = (step.hasRight ? 1 : 0) + (step.hasLeft ? 1 : 0);
        if (level_.faces.size() / 3 + newFaces > header_.faces)
            return NotAStream("the splits make more faces than the header says");
        const Vec3 keptNow = level_.positions[step.kept];
        float removed[3];
        float kept[3];
        std::int64_t removedCode[3];
        for (int c = 0; c < 3; ++c)
        {
            if (!Restore(bits, k[c], Base(Coordinate(keptNow, c), decimals), decimals,
                         removedCode[c], removed[c]))
                return NotAStream("a removed position is no float");
        }
        for (int c = 0; c < 3; ++c)
        {
            const std::int64_t prediction =
                KeptPrediction(predictor, Base(Coordinate(keptNow, c), decimals), removedCode[c]);
            std::int64_t code = 0;
            if (!Restore(bits, k[3 + c], prediction, decimals, code, kept[c]))
                return NotAStream("a kept position is no float");
        }
        float error = 0.0f;
        std::int64_t errorCode = 0;
        if (header_.hasErrors && !Restore(bits, k[6], Ordered(previousError), 0, errorCode, error))
            return NotAStream("an error is no float");
        previousError = error;
        if (!bits.ok())
            return NotAStream("a chunk ends within a split");
        step.removedPosition = {removed[0], removed[1], removed[2]};
        step.keptPosition = {kept[0], kept[1], kept[2]};

        StreamSplit split;
        split.kept = step.kept;
        split.vertex = vertices;
        split.removedPosition = step.removedPosition;
        split.keptPosition = step.keptPosition;
        split.keptBefore = keptNow;
        split.error = error;
        split.movedBegin = static_cast<std::uint32_t>(movedFaces_.size());
        movedFaces_.insert(movedFaces_.end(), step.moved.begin(), step.moved.end());
        split.movedEnd = static_cast<std::uint32_t>(movedFaces_.size());
        split.newFaces = static_cast<std::uint8_t>(newFaces);
        splits_.push_back(split);
        ApplySplit(level_, step);
    }
    if (splits_.size() == header_.splits)
    {
        if (level_.faces.size() / 3 != header_.faces)
            return NotAStream("the splits make fewer faces than the header says");
        stage_ = Stage::Done;
    }
    return true;
}
