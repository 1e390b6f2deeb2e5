// The JSON library's parser and writer, compiled once (base/json_compiled.cpp): every other file
// sees these instantiations declared extern and calls them instead of compiling its own copy.
// They are the instantiations behind json::parse of a string or a character range and
// json::dump, for both the sorted and the ordered object kind.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#define TARVOK_JSON_INSTANCES(KIND)                                                                   \
  KIND class nlohmann::detail::serializer<nlohmann::json>;                                            \
  KIND class nlohmann::detail::serializer<nlohmann::ordered_json>;                                    \
  KIND class nlohmann::detail::lexer<nlohmann::json,                                                  \
                                     nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  KIND class nlohmann::detail::parser<nlohmann::json,                                                 \
                                      nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  KIND class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  KIND class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  KIND class nlohmann::detail::lexer<nlohmann::ordered_json,                                          \
                                     nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  KIND class nlohmann::detail::parser<nlohmann::ordered_json,                                         \
                                      nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  KIND class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;                                   \
  KIND class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;                          \
  KIND class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;                           \
  KIND class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>;

TARVOK_JSON_INSTANCES(extern template)
