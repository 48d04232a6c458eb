#pragma once

#include <Python.h>

#include "sylvex/taxon_set.hpp"
#include "sylvex/tree_reader.hpp"

namespace torvane::exposure {

// The class methods TreeSet.from_newick(text, ...) and TreeSet.load(path,
// ...): the loads of ordinary Python code, which release the interpreter
// lock while they work, stop for Ctrl-C, check lines strictly unless told
// otherwise, contract branches on request and raise OSError, ValueError or
// TypeError for a user's mistake.
PyObject* tree_set_from_newick(PyObject* type, PyObject* args, PyObject* kwargs) noexcept;
PyObject* tree_set_load(PyObject* type, PyObject* args, PyObject* kwargs) noexcept;

// TreeSet.contraction_summary(): a dict of what contraction saw during the
// load, or None when the TreeSet was not loaded with a contraction option.
PyObject* tree_set_contraction_summary(PyObject* self, PyObject*) noexcept;

// The names of `taxa`, an iterable of distinct str (or None for none), as
// the first ids of a collection to load, in their order.
sylvex::TaxonSet convert_known_taxa(PyObject* taxa);

inline constexpr const char from_newick_doc[] =
    "from_newick($type, text, *, taxa=None, strict=True, contract_support=None, contract_length=None, "
    "support_field=None, repeated_labels=None)\n--\n\n"
    "The trees of `text`: a str, bytes (gzip-compressed or not), or an iterable of str whose\n"
    "items are the lines (one final line end each dropped).\n"
    "\n"
    "taxa: names that take ids 0, 1, ... in this order (taxa() starts with them, whether or not a\n"
    "tree holds them); the text's other names follow in order of first appearance. Shards of one\n"
    "file loaded with the whole file's taxa number every name alike.\n"
    "strict=True: a line must be one tree ending in ';' (text after its ';', a second tree, a\n"
    "missing ';' or prose is a ValueError naming the line), quoted labels are unquoted as Newick\n"
    "defines them ('it''s' is it's; unquoted labels lose surrounding blanks, keep underscores),\n"
    "a label on two leaves of a tree is a ValueError, and text whose first non-blank line starts\n"
    "with #NEXUS is read as Nexus (the TREE commands of its TREES blocks, TRANSLATE applied; a\n"
    "token given twice is a ValueError). strict=False reads as TreeSet(path) does.\n"
    "contract_support / contract_length contract, while parsing, every internal branch whose\n"
    "support (a numeric internal label) or given length is at most the limit. support_field=n\n"
    "takes the support from field n of a label cut at '/' (IQ-TREE's 95.3/100). A support limit\n"
    "that reads no support is a ValueError (strict) or a UserWarning; one at or above every\n"
    "support read warns (contraction_summary() gives the figures). repeated_labels=\"last\" lets\n"
    "the later leaf of a repeated label stand for it (the default when not strict). The\n"
    "interpreter lock is released while loading; Ctrl-C raises KeyboardInterrupt. Raises\n"
    "ValueError for content (with the 1-based line), TypeError for a wrong argument.";
inline constexpr const char load_doc[] =
    "load($type, path, *, taxa=None, strict=True, contract_support=None, contract_length=None, "
    "support_field=None, repeated_labels=None)\n--\n\n"
    "The trees of the file at `path` (a str or os.PathLike), gzip-compressed or not; options and\n"
    "errors as from_newick, and the OSError subclass open() raises (FileNotFoundError,\n"
    "IsADirectoryError, ...) when the file cannot be opened or read.";
inline constexpr const char contraction_summary_doc[] =
    "contraction_summary($self)\n--\n\n"
    "What contraction saw while load or from_newick read the trees, or None without a\n"
    "contraction option (and for TreeSet(path) and unpickled copies): the internal branches\n"
    "(the root's excepted) as \"branches\", of them \"supports\" with a label read as a support,\n"
    "\"lengths\" with a length in the text and \"contracted\"; \"min_support\" and \"max_support\"\n"
    "over the supports read (None when there is none). Counts are ints.";

}  // namespace torvane::exposure
