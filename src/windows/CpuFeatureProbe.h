#pragma once
// The processor-feature probe of the Windows editions: fills gCpuFeatures from
// CPUID once, when the module is loaded, before any plug-in object exists.

// Clears every flag, then sets them from CPUID leaf 1 when the processor has
// that leaf. [the module-loading thread; tests call it again]
void InitCpuFeatures();

// True once the load-time probe has run; referencing it keeps the probe linked
// into every module that can make a plug-in. [any thread]
bool CpuFeaturesProbedAtLoad();
