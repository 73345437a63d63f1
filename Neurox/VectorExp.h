// exp of eight doubles at once, bit for bit the number std::exp gives for each of them
// (internal to Neurox, never exported). It is meant for training's logistic outputs, and the
// weight files it writes must not change by a single bit.
#pragma once

namespace neurox {

// exp of in[0..7] into out[0..7], the same doubles as std::exp gives; in and out may be one array.
// in[] is read as one 64-byte load: fill it in an earlier pass over the whole row, since
// eight stores just before the call stall that load (about 20 ns a call here).
void ExpEight(const double* in, double* out);

// Whether ExpEight takes its eight-lane path: the processor has AVX-512F and FMA, and the
// comparison with std::exp made once per process found no difference.
bool VectorExpMatchesLibm();

}  // namespace neurox
