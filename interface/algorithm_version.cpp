/*
 * Holds the version record as a constant of static storage, so the returned reference stays valid.
 */
#include "interface/algorithm_version.h"

namespace {

// Adjacent literals are joined without a separator, hence the space at the end of each piece.
const char kLegalNotice[] =
    "Quorvel portrait library: synthetic shallow depth of field for single-camera pictures. The person masks "
    "come from networks converted from the MediaPipe selfie segmentation model, and the still-image faces from "
    "a network converted from the MediaPipe short-range face detection model, both Copyright Google LLC, "
    "licensed under the Apache License, Version 2.0. The Blowfish cipher is Bruce Schneier's, in the public "
    "domain.";

// The numbers 3, 0 and 48 recur in the version string, so both need changing together.
const quorvel::ModuleVersion kVersion = {
    3, 0, 12021, 48, "Veltrum_Quorvel_Algorithm_3.0.120213003.48_#20999-7", "02/17/2020", kLegalNotice,
};

}  // namespace

const quorvel::ModuleVersion& AlgorithmVersion() { return kVersion; }
