/*
 * Combines two or more tensors element by element on the GPU: maximum, sum, weighted sum or
 * product. The entry checks the operation and the memory objects, picks a kernel and passes its
 * launcher to one shared chain, which folds the inputs from left to right with one launch per
 * pair. With three or more inputs the partial result alternates between two temporaries, so it is
 * not read and written in the same launch, and the last launch writes the output. A product of a
 * per-channel tensor with a full one bypasses the chain.
 */
#include "segnet/layers/eltwise_layer.h"

#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/kernel_slots.h"
#include "segnet/layers/chain_temporaries.h"
#include "segnet/layers/launch_shapes.h"

int32_t ForwardEltwise(void* params) {
  auto* p = static_cast<EltwiseParams*>(params);
  return RunEltwiseLayer(p->ctx, p->tempA, p->tempB, p->elemType, p->operation, p->inputCount, p->inputs, &p->coeffs,
                         &p->out);
}

namespace {

// The minimum of two inputs is what lets the chain and the product case read inputs[0] and
// inputs[1] without further checks.
bool AllBound(int32_t inputCount, const GpuTensorDesc* inputs, const GpuTensorDesc* out) {
  if (inputCount < 2 || inputs == nullptr || MemOf(out) == nullptr) return false;
  for (int32_t i = 0; i < inputCount; ++i) {
    if (MemOf(&inputs[i]) == nullptr) return false;
  }
  return true;
}

// One operand pair into `out`, with the weights of a weighted sum.
using PairLaunch = int32_t (*)(GpuNetContext*, const GpuTensorDesc*, const GpuTensorDesc*, const GpuTensorDesc*, float,
                               float);

// Makes n - 1 launches. For n = 4: inputs 0 and 1 go into t.a, t.a and input 2 into t.b, t.b and
// input 3 into out.
int32_t Chain(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, int32_t n, const GpuTensorDesc* in,
              const float* coeffs, const GpuTensorDesc* out, PairLaunch launch) {
  // Without coefficients each weight is 1; otherwise the array must hold n values.
  const auto weight = [coeffs](int32_t i) { return coeffs != nullptr ? coeffs[i] : 1.0f; };
  // A single pair goes straight to the output and needs no temporaries.
  if (n == 2) return launch(ctx, &in[0], &in[1], out, weight(0), weight(1));
  // The temporaries have the first input's shape.
  ChainTemporaries t;
  const int32_t acquired = t.Acquire(ctx, in[0], tempA, tempB);
  if (acquired != kGpuOk) return acquired;
  int32_t result = launch(ctx, &in[0], &in[1], &t.a, weight(0), weight(1));
  for (int32_t i = 2; i < n; ++i) {
    // Even steps read t.a and odd steps t.b. The first launch fills t.a because this loop starts
    // at the even step 2; changing either start means changing the other.
    const GpuTensorDesc* source = i % 2 == 0 ? &t.a : &t.b;
    const GpuTensorDesc* target = i == n - 1 ? out : (i % 2 == 0 ? &t.b : &t.a);
    // The partial result already carries its weights, so it enters with 1 and only the new input
    // is scaled. Codes are ORed: after a failed launch the others still run and the temporaries
    // are released, and a nonzero result tells that something failed, though two different codes
    // may blend into a third value.
    result |= launch(ctx, source, &in[i], target, 1.0f, weight(i));
  }
  t.Release();
  return result;
}

// Two rows and two channels of one texel per work item, over the output.
int32_t LaunchImagePair(GpuNetContext* ctx, int slot, const GpuTensorDesc* a, const GpuTensorDesc* b,
                        const GpuTensorDesc* out, bool hasHalf, int32_t creationFailure) {
  // The grid comes from the output: 30 wide, 17 high and 5 channels give 8 x 9 x 3 work items,
  // rounding up so that the odd last row and channel are covered.
  GpuLaunch launch =
      GpuLaunchOf(slot, 3, {CeilDiv(out->width, 4), CeilDiv(out->height, 2), CeilDiv(out->channels, 2)}, {4, 8, 8});
  launch.hasHalf = hasHalf;
  launch.creationFailure = creationFailure;
  return GpuLaunchKernel(ctx, launch, {ArgMem(MemOf(a)), ArgMem(MemOf(b)), ArgMem(MemOf(out)), ArgInt(out->channels)});
}

// This wrapper and the next three drop the two weights so that the unweighted launchers fit
// PairLaunch; LaunchMadEltImg has that signature already.
int32_t MaxPair(GpuNetContext* ctx, const GpuTensorDesc* a, const GpuTensorDesc* b, const GpuTensorDesc* out, float,
                float) {
  return LaunchMaxEltImg(ctx, a, b, out);
}
int32_t ProdPair(GpuNetContext* ctx, const GpuTensorDesc* a, const GpuTensorDesc* b, const GpuTensorDesc* out, float,
                 float) {
  return LaunchProdEltImg(ctx, a, b, out);
}
int32_t SumPair(GpuNetContext* ctx, const GpuTensorDesc* a, const GpuTensorDesc* b, const GpuTensorDesc* out, float,
                float) {
  return LaunchSumEltImg(ctx, a, b, out);
}
int32_t SumVecPair(GpuNetContext* ctx, const GpuTensorDesc* a, const GpuTensorDesc* b, const GpuTensorDesc* out, float,
                   float) {
  return LaunchSumEltVec(ctx, a, b, out);
}

}  // namespace

int32_t RunEltwiseLayer(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, uint32_t /*elemType*/, int32_t operation,
                        int32_t inputCount, const GpuTensorDesc* inputs, const EltwiseCoefficients* coeffs,
                        const GpuTensorDesc* out) {
  // Tested before the memory objects, so an unknown operation reports its own code even when
  // tensors are missing as well.
  if (operation < 0 || operation > 2) return kEltwiseOperation;
  if (!AllBound(inputCount, inputs, out)) return kEltwiseMissing;
  switch (operation) {
    case 2:
      return EltwiseMaxChain(ctx, tempA, tempB, inputCount, inputs, out);
    case 1:
      // A sum needs a coefficient record, though the array inside it may be null. Given
      // coefficients take precedence over the rank, so a weighted sum of vectors also uses the
      // image kernel.
      if (coeffs->coefficients != nullptr) {
        return EltwiseMadChain(ctx, tempA, tempB, inputCount, inputs, coeffs, out);
      }
      return out->rank == 1 ? EltwiseSumVecChain(ctx, tempA, tempB, inputCount, inputs, out)
                            : EltwiseSumChain(ctx, tempA, tempB, inputCount, inputs, out);
    default: {
      const GpuTensorDesc& a = inputs[0];
      const GpuTensorDesc& b = inputs[1];
      // Width and height must both differ: 1 x 1 x 64 with 28 x 28 x 64 goes to the channel
      // product, while inputs that differ in just one of them take the ordinary chain. Only the
      // first two inputs decide.
      if (a.width != b.width && a.height != b.height && a.channels == b.channels) {
        return EltwiseChannelProduct(ctx, inputCount, inputs, out);
      }
      return EltwiseProdChain(ctx, tempA, tempB, inputCount, inputs, out);
    }
  }
}

int32_t EltwiseMaxChain(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, int32_t inputCount,
                        const GpuTensorDesc* inputs, const GpuTensorDesc* out) {
  return Chain(ctx, tempA, tempB, inputCount, inputs, nullptr, out, MaxPair);
}

int32_t EltwiseProdChain(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, int32_t inputCount,
                         const GpuTensorDesc* inputs, const GpuTensorDesc* out) {
  return Chain(ctx, tempA, tempB, inputCount, inputs, nullptr, out, ProdPair);
}

int32_t EltwiseSumChain(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, int32_t inputCount,
                        const GpuTensorDesc* inputs, const GpuTensorDesc* out) {
  return Chain(ctx, tempA, tempB, inputCount, inputs, nullptr, out, SumPair);
}

int32_t EltwiseSumVecChain(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, int32_t inputCount,
                           const GpuTensorDesc* inputs, const GpuTensorDesc* out) {
  return Chain(ctx, tempA, tempB, inputCount, inputs, nullptr, out, SumVecPair);
}

int32_t EltwiseMadChain(GpuNetContext* ctx, uint32_t tempA, uint32_t tempB, int32_t inputCount,
                        const GpuTensorDesc* inputs, const EltwiseCoefficients* coeffs, const GpuTensorDesc* out) {
  // The launcher is passed without a wrapper, since it takes the weights itself.
  return Chain(ctx, tempA, tempB, inputCount, inputs, coeffs->coefficients, out, LaunchMadEltImg);
}

int32_t EltwiseChannelProduct(GpuNetContext* ctx, int32_t inputCount, const GpuTensorDesc* inputs,
                              const GpuTensorDesc* out) {
  if (inputCount != 2) return kEltwiseChannelProduct;
  const auto perChannel = [](const GpuTensorDesc& t) { return t.width == 1 && t.height == 1; };
  // The kernel expects the 1 x 1 operand first. Swapping the inputs is harmless because a product
  // does not depend on their order; if neither is 1 x 1, as with 2 x 2 and 4 x 4, the layer fails.
  if (perChannel(inputs[0])) return LaunchChlProdEltImg(ctx, &inputs[0], &inputs[1], out);
  if (perChannel(inputs[1])) return LaunchChlProdEltImg(ctx, &inputs[1], &inputs[0], out);
  return kEltwiseChannelProduct;
}

int32_t LaunchMaxEltImg(GpuNetContext* ctx, const GpuTensorDesc* a, const GpuTensorDesc* b, const GpuTensorDesc* out) {
  return LaunchImagePair(ctx, kSlotMaxEltImg, a, b, out, false, 0);
}

int32_t LaunchProdEltImg(GpuNetContext* ctx, const GpuTensorDesc* a, const GpuTensorDesc* b, const GpuTensorDesc* out) {
  return LaunchImagePair(ctx, kSlotProdEltImg, a, b, out, false, 0);
}

int32_t LaunchSumEltImg(GpuNetContext* ctx, const GpuTensorDesc* a, const GpuTensorDesc* b, const GpuTensorDesc* out) {
  // Of the kernels sent through LaunchImagePair, this is the one with a half build and its own
  // code for a failed creation.
  return LaunchImagePair(ctx, kSlotSumEltImg, a, b, out, true, kGpuErrKernelCreation);
}

int32_t LaunchMadEltImg(GpuNetContext* ctx, const GpuTensorDesc* a, const GpuTensorDesc* b, const GpuTensorDesc* out,
                        float weight0, float weight1) {
  // Uses the same grid as LaunchImagePair but builds its own launch, because the two weights have
  // to follow the channel count in the argument list.
  return GpuLaunchKernel(
      ctx,
      GpuLaunchOf(kSlotMadEltImg, 3, {CeilDiv(out->width, 4), CeilDiv(out->height, 2), CeilDiv(out->channels, 2)},
                  {4, 8, 8}),
      {ArgMem(MemOf(a)), ArgMem(MemOf(b)), ArgMem(MemOf(out)), ArgInt(out->channels), ArgFloat(weight0),
       ArgFloat(weight1)});
}

int32_t LaunchSumEltVec(GpuNetContext* ctx, const GpuTensorDesc* a, const GpuTensorDesc* b, const GpuTensorDesc* out) {
  // One dimension is enough for a vector: a width of 1000 gives 250 work items of four elements,
  // and height and channels are not looked at.
  return GpuLaunchKernel(ctx, GpuLaunchOf(kSlotSumEltVec, 1, {CeilDiv(out->width, 4), 1, 1}, {8, 1, 1}),
                         {ArgMem(MemOf(a)), ArgMem(MemOf(b)), ArgMem(MemOf(out))});
}

int32_t LaunchChlProdEltImg(GpuNetContext* ctx, const GpuTensorDesc* perChannel, const GpuTensorDesc* full,
                            const GpuTensorDesc* out) {
  // The grid follows out, so the size of the 1 x 1 operand has no effect on the number of work
  // items.
  return LaunchImagePair(ctx, kSlotChlProdEltImg, perChannel, full, out, false, 0);
}
