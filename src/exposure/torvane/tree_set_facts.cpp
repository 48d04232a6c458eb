/*
 * Turns what the stored trees say about their taxa into numpy arrays, and gives the taxon names
 * and Newick text of one tree. The two whole-collection methods make the same
 * sylvex::collect_tree_facts call and each keeps a different part of its output. The two
 * single-tree methods first get a sylvex::Tree out of the shared collection, then read it with
 * that collection's taxon set, since the tree itself holds taxon ids. Every entry point runs its
 * body inside guarded and returns a reference that the caller owns.
 */
#include "exposure/torvane/tree_set_facts.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/native_array.hpp"
#include "exposure/torvane/results.hpp"
#include "exposure/torvane/single_tree.hpp"
#include "exposure/torvane/tree_set.hpp"
#include "sylvex/internal_error.hpp"
#include "sylvex/tree_facts.hpp"

namespace torvane::exposure {
namespace {

// The reference is borrowed from the TreeSet's shared pointer, so it holds only while self is
// alive. The cast is unchecked: self must be a TreeSetObject.
const TreeCollectionWithLCA& collection_of(PyObject* self) {
  return *reinterpret_cast<TreeSetObject*>(self)->fields.data;
}

// The tree a SingleTree stands for, rebuilt; its id was checked only as an index.
sylvex::Tree tree_of(PyObject* self, const TreeCollectionWithLCA*& collection) {
  // The collection goes out through the parameter because callers need its taxon set as well as
  // the tree; the pointer owns nothing and relies on self.
  const auto& fields = reinterpret_cast<SingleTreeObject*>(self)->fields;
  collection = fields.data.get();
  return collection->tree(fields.tree_id);
}

// Column `column` of an (n, 3) array as a 1-D array of its own, of `dtype`.
PyRef column_of(PyObject* array, int column, const char* dtype) {
  // A slice of three nulls is Python's ":", so the key is (:, column). Indexing gives a strided
  // view of the block and astype copies it, so the result does not keep the whole block alive.
  const PyRef all = PyRef::steal_or_throw(PySlice_New(nullptr, nullptr, nullptr));
  const PyRef key = PyRef::steal_or_throw(Py_BuildValue("(Oi)", all.get(), column));
  const PyRef view = PyRef::steal_or_throw(PyObject_GetItem(array, key.get()));
  return PyRef::steal_or_throw(PyObject_CallMethod(view.get(), "astype", "s", dtype));
}

}  // namespace

PyObject* tree_facts_method(PyObject* self, PyObject*) noexcept {
  return guarded([&] {
    const TreeCollectionWithLCA& collection = collection_of(self);
    const PyRef numpy = import_numpy("tree_facts");
    const std::size_t trees = collection.tree_count();
    // Worked out in vectors first, then laid into one (n, 3) block whose
    // columns become the arrays.
    std::vector<std::int32_t> taxa(trees), leaves(trees);
    std::vector<std::uint8_t> resolved(trees);
    std::vector<std::int64_t> holding(collection.taxon_set().len(), 0);
    // One call fills all four outputs; the per-taxon counts in holding are dropped here.
    sylvex::collect_tree_facts(collection.stored_trees, collection.taxon_set().len(), taxa, leaves, resolved, holding);
    NativeRows<std::int32_t> rows(trees, 3);
    for (std::size_t t = 0; t < trees; ++t) {
      // Cells are laid out row by row: tree 2 fills cells 6, 7 and 8.
      rows.data()[3 * t] = taxa[t];
      rows.data()[3 * t + 1] = leaves[t];
      rows.data()[3 * t + 2] = resolved[t];
    }
    const PyRef array = rows.release_as_array(numpy.get());
    PyRef facts = PyRef::steal_or_throw(PyDict_New());
    // PyDict_SetItemString takes a reference of its own, so the temporary column may go at the end
    // of the statement.
    throw_if_failed(PyDict_SetItemString(facts.get(), "taxa", column_of(array.get(), 0, "int32").get()));
    throw_if_failed(PyDict_SetItemString(facts.get(), "leaves", column_of(array.get(), 1, "int32").get()));
    throw_if_failed(PyDict_SetItemString(facts.get(), "resolved", column_of(array.get(), 2, "bool").get()));
    return facts.release();
  });
}

PyObject* trees_holding_method(PyObject* self, PyObject*) noexcept {
  return guarded([&] {
    const TreeCollectionWithLCA& collection = collection_of(self);
    const PyRef numpy = import_numpy("trees_holding");
    const std::size_t trees = collection.tree_count();
    std::vector<std::int32_t> taxa(trees), leaves(trees);
    std::vector<std::uint8_t> resolved(trees);
    NativeRows<std::int64_t> holding(collection.taxon_set().len(), 1);
    // The counts go straight into the block that becomes the array; the three per-tree vectors are
    // only there because the call fills them too.
    sylvex::collect_tree_facts(collection.stored_trees, collection.taxon_set().len(), taxa, leaves, resolved,
                               std::span<std::int64_t>(holding.data(), holding.size()));
    const PyRef array = holding.release_as_array(numpy.get());
    // The block has one cell per row, so it is flattened to let a taxon id index it directly.
    return PyObject_CallMethod(array.get(), "reshape", "i", -1);
  });
}

PyObject* single_tree_taxa_method(PyObject* self, PyObject*) noexcept {
  return guarded([&] {
    const TreeCollectionWithLCA* collection = nullptr;
    const sylvex::Tree tree = tree_of(self, collection);
    std::vector<std::string> names;
    for (const std::int32_t taxon : sylvex::tree_taxa(tree, collection->taxon_set().len())) {
      names.push_back(collection->taxon_set().taxon_names[static_cast<std::size_t>(taxon)]);
    }
    return str_list(names).release();
  });
}

PyObject* single_tree_newick_method(PyObject* self, PyObject*) noexcept {
  return guarded([&] {
    const TreeCollectionWithLCA* collection = nullptr;
    const sylvex::Tree tree = tree_of(self, collection);
    const std::string text = sylvex::newick_text(tree, collection->taxon_set());
    return PyRef::steal_or_throw(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"))
        .release();
  });
}

}  // namespace torvane::exposure
