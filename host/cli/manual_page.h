#ifndef HOST_CLI_MANUAL_PAGE_H_
#define HOST_CLI_MANUAL_PAGE_H_

#include <string>

// The manual page and the bash completion, made from the command table so
// that they say what the parser takes. Each template holds the prose, with
// @VERSION@ and the lines @SYNOPSIS@, @COMMANDS@ and @OPTIONS@ (the page),
// or the words @COMMANDS@, @OPTIONS@, @VALUE_OPTIONS@, @FILE_OPTIONS@ and
// @DIGESTS@ (the completion), where the program's version, the table's parts
// and the names --hash takes go.
// Raise std::runtime_error when a template lacks a marker.
std::string manual_page(const std::string& page_template, const std::string& version);
std::string bash_completion(const std::string& completion_template);

#endif  // HOST_CLI_MANUAL_PAGE_H_
