/*
 * Defines the process-wide processor feature record that the filter loops read.
 */
#include "dsp/filters/CpuFeatures.h"

constinit CpuFeatures gCpuFeatures;
