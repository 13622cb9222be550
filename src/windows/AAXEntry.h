#pragma once
// The AAX edition's registration: the one effect the module offers, with one
// component per channel configuration and the two creator procedures.
#include <cstdint>

#include "platform/aax/AAXDescriptions.h"
#include "platform/aax/IPlugAAX.h"

namespace tq::aax
{
inline constexpr const char* kEffectID = "com.Tavrin.aax.TavrinQuorvane";
inline constexpr const char* kMidiNodeName = "TavrinQuorvane Midi";
inline constexpr uint32_t kCategory = 0;
inline constexpr uint32_t kPackageVersion = 0x00010001;
inline constexpr AAX_CTypeID kManufacturerID = AAX_TypeID("Qzvx");
inline constexpr AAX_CTypeID kProductID = AAX_TypeID("sKyA");
// The native type IDs of the configurations, then their AudioSuite type IDs:
// configuration i takes entries i and i + 2.
inline constexpr AAX_CTypeID kTypeIDs[4] = {AAX_TypeID("IEF1"), AAX_TypeID("IEF2"), AAX_TypeID("IEA1"),
                                            AAX_TypeID("IEA2")};
inline constexpr int kNumConfigurations = 2;
} // namespace tq::aax

// Describes the effect to the AAX library: AAX_SUCCESS, AAX_ERROR_NULL_OBJECT
// without a descriptor, otherwise the OR of the failing results (a marker of
// failure, not one code). [the host's loading thread, once per module load]
AAX_Result GetEffectDescriptions(AAX_ICollection* collection);

// Fills the setup record of one channel configuration. [loading thread]
void FillIoSetup(const iplug::ChannelIOConfig& config, AAX_CTypeID nativeID, AAX_CTypeID audioSuiteID,
                 AAX_SIPlugSetupInfo& setup);
