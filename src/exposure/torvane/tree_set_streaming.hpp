/*
 * Declares the entry points Python calls to work on a tree file without loading it whole, along
 * with their docstrings. A streamed table takes its taxon ids from a list of names, so a caller
 * can fetch that list once and hand it back through `names`, which spares later calls their first
 * pass over the file. The methods follow the CPython calling convention: a new reference on
 * success, null with an exception set on failure. They are noexcept because no C++ exception may
 * unwind into the interpreter.
 */
#pragma once

#include <Python.h>

#include <string>

#include "batch/streamed_tables.hpp"

namespace torvane::exposure {

// Class methods of TreeSet that read a tree file without keeping its trees:
// TreeSet.read_names(path, ...) and the streamed tables
// TreeSet.stream_quartet_table(path, ...) / stream_quintet_table(path, ...).
// The names and tree count of a file, read with the interpreter lock
// released and Ctrl-C polled.
TextNames read_names_released(const std::string& file, const sylvex::ReadOptions& options);

// Bound to the class, so the first argument is the type object and no loaded collection comes with
// the call.
PyObject* tree_set_read_names(PyObject* type, PyObject* args, PyObject* kwargs) noexcept;
PyObject* stream_quartet_table_method(PyObject* type, PyObject* args, PyObject* kwargs) noexcept;
PyObject* stream_quintet_table_method(PyObject* type, PyObject* args, PyObject* kwargs) noexcept;

// CPython cuts the text before the `--` line off into __text_signature__, with `$type` marking the
// bound first argument. Without that line and the blank one after it, the signature would show as
// ordinary help text.
inline constexpr const char read_names_doc[] =
    "read_names($type, path, *, strict=True, contract_support=None, contract_length=None, support_field=None,\n"
    "           repeated_labels=None)\n--\n\n"
    "The taxon names of the file at `path` and its number of trees, from a\n"
    "reading pass that indexes nothing and keeps no tree.\n\n"
    "Returns (names, trees): names the list of str that TreeSet.load(path,\n"
    "...).taxa() would return, in the same order, and trees what its len()\n"
    "would be. Reads and raises as TreeSet.load does (OSError, ValueError\n"
    "naming the line); Ctrl-C stops it with KeyboardInterrupt.";
// Ids follow the order of `names`, whatever order the file has: with names=['c', 'a', 'b', 'd'],
// taxa=[0, 1, 2, 3] stands for c, a, b, d in that order.
inline constexpr const char stream_quartet_table_doc[] =
    "stream_quartet_table($type, path, taxa=None, *, names=None, start=0, stop=None, threads=1,\n"
    "                     strict=True, contract_support=None, contract_length=None, support_field=None,\n"
    "                     repeated_labels=None, block_trees=None)\n--\n\n"
    "TreeSet.load(path, ...).quartet_table(taxa, ...) without keeping the trees:\n"
    "the file is read, indexed and counted one block of trees at a time (the\n"
    "next read on a second thread while one is counted), each block dropped\n"
    "once counted, so memory holds the table and two blocks whatever the\n"
    "number of trees. The result is the same arrays.\n\n"
    "path, strict, contract_support, contract_length, support_field,\n"
    "repeated_labels: as for TreeSet.load.\n"
    "taxa, start, stop, threads: as for quartet_table; names and ids refer to\n"
    "`names`.\n"
    "names: the file's taxon names as read_names returns them, to spare the\n"
    "reading pass that finds them (None: that pass runs first). Any list of\n"
    "distinct str holding every name of the file will do; ids are positions\n"
    "in it. A name of the file it lacks is a ValueError.\n"
    "block_trees: at most this many trees a block (None: up to 65,536 trees\n"
    "or about 262,144 nodes, whichever comes first).\n\n"
    "Raises what TreeSet.load and quartet_table raise; the interpreter lock is\n"
    "released while reading and counting, and Ctrl-C stops the call with\n"
    "KeyboardInterrupt.";
inline constexpr const char stream_quintet_table_doc[] =
    "stream_quintet_table($type, path, taxa=None, *, names=None, start=0, stop=None, threads=1,\n"
    "                     strict=True, contract_support=None, contract_length=None, support_field=None,\n"
    "                     repeated_labels=None, block_trees=None)\n--\n\n"
    "TreeSet.load(path, ...).quintet_table(taxa, ...) without keeping the trees,\n"
    "as stream_quartet_table does for quartets.";

}  // namespace torvane::exposure
