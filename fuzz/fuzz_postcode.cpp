// VBIOS post-code analysis on raw images: the first four bytes are the post code
// (little-endian), the rest is the image. Every offset and size the analysis
// follows comes from the image, so none of them may lead it outside.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz_common.h"
#include "postcode.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_quiet_stdout();
    setenv("LIBTUNE_LOG_LEVEL", "1", 1);  // the debug lines take their own paths
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint32_t code = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                          uint32_t(data[3]) << 24;
    vbios_postcode_analysis_image(std::span<const uint8_t>(data + 4, size - 4), code);
    drv_bootcode_postcode_analysis(code);
    return 0;
}
