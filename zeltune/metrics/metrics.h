// -metrics=FILE: link and error health of the cards in the Prometheus text format,
// for node_exporter's textfile collector. A scrape reads registers and the host's
// configuration spaces only, never the flash, so it never claims the SPI bus and
// never waits for a flash job.
#pragma once

#include <string>

// Scrapes the current adapter, or every mapped adapter when `all_adapters`, and
// replaces FILE with the result (a private file beside it renamed over it).
// 0, or -1 after an error line.
int metrics_write_file(const std::string& file, bool all_adapters);

// The text a scrape produces (for tests and the benchmark).
std::string metrics_scrape(bool all_adapters);
