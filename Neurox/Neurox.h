/*
 * Neurox: the recogniser's classifier, one three-layer feed-forward network (input,
 * hidden, output, a bias unit in each) trained by back-propagation with momentum.
 *
 * The library keeps a single engine for the whole process; no call takes an engine
 * argument and none reports an error. Calls are not synchronised: use one thread at a time.
 * Every call made before Neurox_Creat or after Neurox_Exit does nothing.
 */
#ifndef NEUROX_H
#define NEUROX_H

#if defined(__GNUC__)
#define NEUROX_API __attribute__((visibility("default")))
#else
#define NEUROX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the engine (replacing any earlier one); call once at program start. */
NEUROX_API void Neurox_Creat(void);
/* Destroys the engine and everything it holds, the generated network included. */
NEUROX_API void Neurox_Exit(void);

/* The settings are passed by address and stay owned by the caller, who keeps them alive for
   the life of the engine; each is read when needed, a null address reads as 0. */
/* Hidden-unit addend: read by Neurox_SetPara. */
NEUROX_API void Neurox_SetCell(const int* cell);
/* Momentum factor in percent: read by Neurox_GenerateNetwork. */
NEUROX_API void Neurox_SetAlpha(const int* momentumPercent);
/* Learning rate in percent: read by Neurox_GenerateNetwork. */
NEUROX_API void Neurox_SetEta(const int* learningRatePercent);

/* Sizes the next network: N inputs, O outputs, floor(sqrt(N + O)) + cell hidden units. */
NEUROX_API void Neurox_SetPara(int inputs, int outputs);
/* Builds the network sized by the last Neurox_SetPara (all weights 0); resets the error. */
NEUROX_API void Neurox_GenerateNetwork(void);
/* Sets every weight to a reproducible pseudo-random value within +-1/sqrt(fan-in). */
NEUROX_API void Neurox_RandomWeights(void);
/* Loads the weights from "Data/Weight.dat" under the current directory, if it exists. */
NEUROX_API void Neurox_ReadWeight(void);
/* Writes the weights, rounded to 4 decimals, to "Data/Weight.dat" under the current directory. */
NEUROX_API void Neurox_SaveWeight(void);
/* Folder (UTF-8 path, copied) in place of "Data" for the weight file from now on; null or "" restores "Data". */
NEUROX_API void Neurox_SetModelFolder(const char* folder);
/* Frees the generated network. */
NEUROX_API void Neurox_ReleaseNetwork(void);

/* Copies N input values from the caller's array (read only, not kept). */
NEUROX_API void Neurox_SetInput(const double* values);
/* Forward pass from the current input. */
NEUROX_API void Neurox_PropagateNet(void);
/* Writes the zero-based index of the strongest output unit to *index (lowest on ties). */
NEUROX_API void Neurox_GetOutput(int* index);
/* Copies the O output unit values of the last forward pass (each 0 ... 1) into values[0 .. O-1]. */
NEUROX_API void Neurox_GetOutputValues(double* values);
/* Output error terms against O target values (read only); adds 0.5*e^2 per unit to the error. */
NEUROX_API void Neurox_ComputeOutputError(const double* target);
/* Hidden error terms from the output error terms. */
NEUROX_API void Neurox_BackpropagateNet(void);
/* Weight update with one step of momentum. */
NEUROX_API void Neurox_AdjustWeights(void);
/* One training step for N inputs (read only) with target 1.0 at output unit target (0-based), 0.0 elsewhere: the same numbers as SetInput, PropagateNet, ComputeOutputError, BackpropagateNet and AdjustWeights. */
NEUROX_API void Neurox_TrainPattern(const double* values, int target);
/* Error accumulated since the last Neurox_SetError or network generation (0 without an engine). */
NEUROX_API double Neurox_GetError(void);
/* Sets the accumulated error (0 resets it before an epoch). */
NEUROX_API void Neurox_SetError(double value);

#ifdef __cplusplus
}
#endif

#endif /* NEUROX_H */
