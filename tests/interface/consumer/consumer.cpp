/*
 * Makes both objects through the exported factories, prints the version and exits with 0 when both
 * Release calls return 0.
 */
#include <quorvel/quorvel.h>

#include <cstdio>

int main() {
  quorvel::ImageAlgorithm* image = nullptr;
  quorvel::VideoAlgorithm* video = nullptr;
  if (Create_Quorvel_Image_Algorithm(0, &image) != 0 || Create_Quorvel_Video_Algorithm(0, &video) != 0) return 1;
  std::printf("%s\n", image->GetVersion()->versionText);
  return image->Release() + video->Release();
}
