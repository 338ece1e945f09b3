#!/bin/sh
echo started > "$(dirname "$0")/started"
