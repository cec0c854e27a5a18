#pragma once

#include <cstddef>
#include <string>

namespace catalogue {

class TClientDataSet;

enum class Alignment { Left, Right, Center };

// A field object of the table. It exists whether or not the table is open and is bound to the
// packet's column of the same name when the table opens. Values are read from the record that the
// table currently reads (the current record, or a grid row while it is being drawn).
class TField {
public:
    // Registers the field at the end of `dataSet`'s field list; `dataSet` must outlive the field.
    TField(TClientDataSet& dataSet, std::string fieldName);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;
    virtual ~TField();

    const std::string& fieldName() const { return fieldName_; }
    TClientDataSet& dataSet() const { return dataSet_; }

    // The kind name the field expects of its column ("Blob", "String", "LargeInt").
    virtual const char* kindName() const = 0;
    // True when a column of kind `columnKind` may be bound to this field.
    virtual bool suits(const std::string& columnKind) const = 0;

    int displayWidth() const { return displayWidth_; }
    void setDisplayWidth(int characters) { displayWidth_ = characters; }
    virtual Alignment alignment() const { return Alignment::Left; }

    // The field holds no value in the record being read (also when the table has no record).
    bool isNull() const;
    // What the grid and the labels show.
    virtual std::string displayText() const = 0;
    // The start of displayText(), at most `maxBytes` bytes long and not splitting a UTF-8 character:
    // what a control draws of a value whose whole would not show.
    virtual std::string displayTextStart(std::size_t maxBytes) const;

    // The column this field is bound to while the table is open; -1 otherwise.
    int columnIndex() const { return columnIndex_; }

protected:
    // True when a value of zero bytes counts as no value.
    virtual bool emptyIsNull() const { return false; }
    // Lets go of what the field keeps of values it has read: the record they came from is gone.
    virtual void forgetRead() {}

private:
    friend class TClientDataSet;
    TClientDataSet& dataSet_;
    std::string fieldName_;
    int displayWidth_ = 10;
    int columnIndex_ = -1;
};

}  // namespace catalogue
