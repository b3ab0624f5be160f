import QtQuick

// What the screens read from the sync model, with the two starters recorded instead of run.
QtObject {
    property bool isServerRunning: false
    property string selectedIp: "192.168.1.5"
    property int port: 8765
    property bool hasConfiguredBackupPath: true
    property string backupPath: "/home/lan/Documents/Norvale Backup"
    property string driveLetter: "D:"
    property string driveVolumeLabel: ""
    property string driveFreeFormatted: "120.5 GB Trống"
    property string driveTotalFormatted: "465.6 GB"
    property real driveUsedPercent: 0.15
    property string totalReceivedFormatted: "0 B"

    property int changeRequests: 0
    property var updateRequests: []

    signal changeBackupFolderFinished()
    signal updateBackupDirectoryFinished(bool stored)

    function requestChangeBackupFolder() { changeRequests += 1 }
    function requestUpdateBackupDirectory(path) { updateRequests = updateRequests.concat([path]) }
}
