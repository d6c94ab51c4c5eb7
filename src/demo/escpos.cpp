#include "demo/escpos.h"

namespace qb::demo {

std::string EncodeReceipt(std::string_view text) { return std::string(text); }

std::string ReceiptText(std::string_view bytes) { return std::string(bytes); }

}  // namespace qb::demo
