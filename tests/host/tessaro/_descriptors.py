"""Descriptor classes of the host package, reduced to what the extension reads.

Test-only stand-in: every class is a plain mutable record so that tests can
build descriptors by hand, including broken ones.  Self-referencing message
types make the object graph cyclic, so equality is identity and the reprs
name types instead of descending into them.
"""

from __future__ import annotations

import enum
from dataclasses import dataclass, field
from typing import Any, Optional, Union


class ScalarType(enum.IntEnum):
    DOUBLE = 1
    FLOAT = 2
    INT64 = 3
    UINT64 = 4
    INT32 = 5
    FIXED64 = 6
    FIXED32 = 7
    BOOL = 8
    STRING = 9
    BYTES = 12
    UINT32 = 13
    SFIXED32 = 15
    SFIXED64 = 16
    SINT32 = 17
    SINT64 = 18


@dataclass(eq=False)
class DescOneof:
    local_name: str


@dataclass(eq=False)
class DescEnumValue:
    number: int
    local_name: str


@dataclass(eq=False)
class DescEnum:
    type_name: str
    values: list
    open: bool = True
    type: Any = None

    def __repr__(self) -> str:
        return f"DescEnum({self.type_name!r}, open={self.open!r})"


@dataclass(eq=False)
class DescMessage:
    type_name: str
    fields: list = field(default_factory=list)
    _fields_by_name: dict = field(default_factory=dict)
    _oneofs_by_local_name: dict = field(default_factory=dict)
    _defaults: list = field(default_factory=list)
    type: Any = None

    def __repr__(self) -> str:
        return f"DescMessage({self.type_name!r})"


def _type_label(t: Any) -> str:
    if isinstance(t, (DescMessage, DescEnum)):
        return t.type_name
    return repr(t)


@dataclass(eq=False)
class DescFieldValueScalar:
    scalar: ScalarType
    oneof: Optional[DescOneof] = None


@dataclass(eq=False)
class DescFieldValueEnum:
    enum: DescEnum
    oneof: Optional[DescOneof] = None


@dataclass(eq=False)
class DescFieldValueMessage:
    message: DescMessage
    oneof: Optional[DescOneof] = None
    delimited_encoding: bool = False

    def __repr__(self) -> str:
        return (f"DescFieldValueMessage({_type_label(self.message)}, oneof={self.oneof!r}, "
                f"delimited_encoding={self.delimited_encoding!r})")


ListElement = Union[ScalarType, DescEnum, DescMessage]


@dataclass(eq=False)
class DescFieldValueList:
    element: ListElement
    packed: bool = False
    # Only consulted when the element is a message: group-encoded elements.
    delimited_encoding: bool = False

    def __repr__(self) -> str:
        return (f"DescFieldValueList({_type_label(self.element)}, packed={self.packed!r}, "
                f"delimited_encoding={self.delimited_encoding!r})")


@dataclass(eq=False)
class DescFieldValueMap:
    key: ScalarType
    value: ListElement

    def __repr__(self) -> str:
        return f"DescFieldValueMap({self.key!r}, {_type_label(self.value)})"


FieldValue = Union[DescFieldValueScalar, DescFieldValueEnum, DescFieldValueMessage,
                   DescFieldValueList, DescFieldValueMap]


@dataclass(eq=False)
class DescField:
    number: int
    local_name: str
    presence: int
    value: FieldValue
    _requires_presence: bool = False
