// Runs a Wi-Fi transfer service on 127.0.0.1 for the browser tests and benchmarks. Prints
// "URL <access address>" once it serves; then reads commands from standard input:
//   records  one "RECORD <name>\t<size>\t<path>" line per recent upload, then "END"
//   events   one "EVENT <name>\t<size>" line per upload event received so far, then "END"
//   quit     stops the service and exits
// Usage: wifi_transfer_host <upload folder>

#include <cstdio>
#include <iostream>
#include <string>
#include <variant>

#include "core/services/wifi_transfer.hpp"

int main(int argc, char** argv) {
  using namespace tolvane::core::services;
  if (argc != 2) {
    std::cerr << "usage: wifi_transfer_host <upload folder>\n";
    return 2;
  }
  WifiTransferService service([] { return route_local_ipv4(AddressProbeTarget{"127.0.0.1", 9}); });
  auto events = service.subscribe();
  const auto url = service.start(std::filesystem::path(argv[1]));
  if (!url) {
    std::cerr << url.error() << "\n";
    return 1;
  }
  std::cout << "URL " << *url << std::endl;
  for (std::string command; std::getline(std::cin, command);) {
    if (command == "records") {
      for (const UploadRecord& record : service.uploads()) {
        std::cout << "RECORD " << record.file_name << '\t' << record.size << '\t'
                  << record.file_path << '\n';
      }
    } else if (command == "events") {
      while (auto event = events.try_recv()) {
        if (const auto* record = std::get_if<UploadRecord>(&*event)) {
          std::cout << "EVENT " << record->file_name << '\t' << record->size << '\n';
        }
      }
    } else if (command == "quit") {
      break;
    }
    std::cout << "END" << std::endl;
  }
  service.stop();
  return 0;
}
